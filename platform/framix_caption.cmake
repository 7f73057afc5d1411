# Caption text over cairo for the frame grabber's logo (platform/framix_caption.h).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FRAMIX_CAIRO REQUIRED IMPORTED_TARGET cairo)
add_library(platform_framix_caption STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/framix_caption.cpp)
target_include_directories(platform_framix_caption PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_framix_caption PUBLIC platform PRIVATE PkgConfig::FRAMIX_CAIRO)
