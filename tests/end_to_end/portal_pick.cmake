# The colour pick on Wayland sessions through the built library: the desktop
# portal's PickColor through the real frontend and a scripted backend on a
# private bus, under a headless weston.
tavro_integration_test(portal_pick_e2e_test
  ${CMAKE_CURRENT_LIST_DIR}/portal_pick_test.cpp)
target_include_directories(portal_pick_e2e_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/fakes)
target_link_libraries(portal_pick_e2e_test PRIVATE tavro_test_desktop)
if(TAVRO_SANITIZE)
  set_property(TEST portal_pick_e2e_test APPEND PROPERTY ENVIRONMENT TAVRO_STRESS_LIGHT=1)
endif()
