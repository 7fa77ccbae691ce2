# The portal backend on Wayland sessions: PickColor through the real frontend
# and a scripted backend on a private bus, and the choice of backend under
# Xvfb and a headless weston with Xwayland.
add_executable(portal_backend_test
  ${CMAKE_CURRENT_LIST_DIR}/portal_backend_test.cpp
  ${CMAKE_SOURCE_DIR}/src/host/color_sampler/read_sampled_color.cpp)
target_include_directories(portal_backend_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(portal_backend_test PRIVATE tavro_host_backends tavro_test_desktop GTest::gtest_main)
add_test(NAME portal_backend_test COMMAND portal_backend_test)
