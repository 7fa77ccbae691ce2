# The library's own X connections against private Xvfb servers and stand-ins
# for broken ones, and the SIGPIPE shield they hold.
add_executable(closed_streams_probe ${CMAKE_CURRENT_LIST_DIR}/closed_streams_probe.cpp)
target_include_directories(closed_streams_probe PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(closed_streams_probe PRIVATE tavro_host_backends)

add_executable(x11_connection_test
  ${CMAKE_CURRENT_LIST_DIR}/x11_connection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sigpipe_shield_test.cpp)
target_link_libraries(x11_connection_test PRIVATE tavro_test_desktop)
target_include_directories(x11_connection_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(x11_connection_test PRIVATE tavro_host_backends PkgConfig::XLIBS GTest::gtest_main)
target_compile_definitions(x11_connection_test PRIVATE TAVRO_CLOSED_STREAMS_PROBE="$<TARGET_FILE:closed_streams_probe>")
add_dependencies(x11_connection_test closed_streams_probe)
add_test(NAME x11_connection_test COMMAND x11_connection_test)
