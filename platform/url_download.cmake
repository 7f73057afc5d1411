# Downloads (libcurl, HTTP and HTTPS only) for the media service's MIDI files, and a
# loopback HTTP server for the tests that fetch or stream.
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)

add_library(platform_url_download STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/url_download.cpp)
target_include_directories(platform_url_download PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_url_download PRIVATE CURL::libcurl)

add_library(platform_http_test_server STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/http_test_server.cpp)
target_include_directories(platform_http_test_server PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_http_test_server PUBLIC Threads::Threads)

add_module_test(platform_url_download_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_download_test.cpp
                LIBS platform_url_download platform_http_test_server)
