# HTTP(S) download over libcurl for the upgrader (platform/download.h).
find_package(CURL REQUIRED)
add_library(platform_download STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/download.cpp)
target_include_directories(platform_download PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_download PUBLIC platform PRIVATE CURL::libcurl)

# Loopback HTTP(S) test server and test certificates, shared with the upgrader's tests.
add_library(platform_download_test_server STATIC ${CMAKE_CURRENT_LIST_DIR}/download_test_server.cpp)
target_include_directories(platform_download_test_server PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_download_test_server PUBLIC platform_process)
target_compile_definitions(platform_download_test_server PRIVATE
  HTTP_TEST_SERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/download_test_server.py")

add_module_test(platform_download_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_test.cpp
                LIBS platform_download platform_download_test_server)
