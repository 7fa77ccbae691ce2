# The Linux colour backend: ICC profiles with lcms2, and pixels and profiles
# read off the root window of a private Xvfb.
add_executable(color_backend_test
  ${CMAKE_CURRENT_LIST_DIR}/color_backend_test.cpp
  ${CMAKE_SOURCE_DIR}/src/host/color_sampler/read_sampled_color.cpp)
target_link_libraries(color_backend_test PRIVATE tavro_test_desktop)
target_include_directories(color_backend_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(color_backend_test PRIVATE
  tavro_host_backends PkgConfig::XLIBS PkgConfig::LCMS2 GTest::gtest_main)
add_test(NAME color_backend_test COMMAND color_backend_test)
