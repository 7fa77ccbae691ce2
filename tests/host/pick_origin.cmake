# Pick origin over the real X11 backends, against private Xvfb servers with
# and without a window manager. The shared library does not export these
# pieces, so the test compiles them itself.
add_executable(stranger_windows ${CMAKE_CURRENT_LIST_DIR}/stranger_windows.cpp)
target_link_libraries(stranger_windows PRIVATE PkgConfig::XLIBS)

add_executable(pick_origin_test
  ${CMAKE_CURRENT_LIST_DIR}/pick_origin_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stranger_process.cpp
  ${CMAKE_SOURCE_DIR}/src/host/color_sampler/find_pick_origin.cpp)
target_link_libraries(pick_origin_test PRIVATE tavro_test_desktop)
target_include_directories(pick_origin_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(pick_origin_test PRIVATE TAVRO_STRANGER_WINDOWS="$<TARGET_FILE:stranger_windows>")
target_link_libraries(pick_origin_test PRIVATE tavro_host_backends PkgConfig::XLIBS GTest::gtest_main)
add_dependencies(pick_origin_test stranger_windows)
add_test(NAME pick_origin_test COMMAND pick_origin_test)
