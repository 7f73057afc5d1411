# The path of the library containing an address (dladdr), for settings beside a library.
add_library(platform_framix_module STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/framix_module.cpp)
target_include_directories(platform_framix_module PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_framix_module PRIVATE ${CMAKE_DL_LIBS})
