# The colour pick on Wayland sessions: the desktop portal's PickColor through
# the real frontend and a scripted backend on a private bus, and the choice of
# backend under Xvfb and a headless weston with Xwayland.
set(TAVRO_PORTAL_BACKEND ${CMAKE_CURRENT_LIST_DIR}/portal/screenshot_backend.py)

add_executable(portal_backend_test
  ${CMAKE_CURRENT_LIST_DIR}/portal_backend_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portal_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/weston_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xvfb_server.cpp
  ${CMAKE_SOURCE_DIR}/src/host/color_sampler/read_sampled_color.cpp)
target_include_directories(portal_backend_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(portal_backend_test PRIVATE TAVRO_PORTAL_BACKEND="${TAVRO_PORTAL_BACKEND}")
target_link_libraries(portal_backend_test PRIVATE tavro_host_backends GTest::gtest_main)
add_test(NAME portal_backend_test COMMAND portal_backend_test)
set_tests_properties(portal_backend_test PROPERTIES LABELS integration)

tavro_integration_test(portal_pick_e2e_test
  ${CMAKE_CURRENT_LIST_DIR}/portal_pick_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portal_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pick_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/weston_server.cpp)
target_include_directories(portal_pick_e2e_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/fakes)
target_compile_definitions(portal_pick_e2e_test PRIVATE TAVRO_PORTAL_BACKEND="${TAVRO_PORTAL_BACKEND}")
target_link_libraries(portal_pick_e2e_test PRIVATE PkgConfig::GIO PkgConfig::XTST PkgConfig::XLIBS)
if(TAVRO_SANITIZE)
  set_property(TEST portal_pick_e2e_test APPEND PROPERTY ENVIRONMENT TAVRO_STRESS_LIGHT=1)
endif()
