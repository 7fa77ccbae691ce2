# Stress through the built library: many threads of face focus on good and bad
# files, and a thousand picks in a row on a private Xvfb.
tavro_integration_test(face_focus_stress_test
  ${CMAKE_CURRENT_LIST_DIR}/face_focus_stress_test.cpp)
target_link_libraries(face_focus_stress_test PRIVATE tavro_test_images)
target_link_libraries(face_focus_stress_test PRIVATE PkgConfig::VIPS)

tavro_integration_test(pick_stress_test
  ${CMAKE_CURRENT_LIST_DIR}/pick_stress_test.cpp)
target_link_libraries(pick_stress_test PRIVATE tavro_test_desktop)
target_link_libraries(pick_stress_test PRIVATE PkgConfig::XTST PkgConfig::XLIBS PkgConfig::GLIB)

# 512 threads at once on one core, each with its answer.
tavro_integration_test(many_callers_stress_test
  ${CMAKE_CURRENT_LIST_DIR}/many_callers_stress_test.cpp)
target_link_libraries(many_callers_stress_test PRIVATE tavro_test_images)

set_property(TEST face_focus_stress_test pick_stress_test many_callers_stress_test APPEND PROPERTY LABELS stress)
# Sanitizer runs are several times slower and their allocators hold freed
# memory back on purpose: a lighter run there, without the memory bound.
if(TAVRO_SANITIZE)
  set_property(TEST face_focus_stress_test pick_stress_test many_callers_stress_test
    APPEND PROPERTY ENVIRONMENT TAVRO_STRESS_LIGHT=1)
endif()
