# Hostile input on the face-focus path, each case in a process of its own.
add_executable(face_focus_probe ${CMAKE_CURRENT_LIST_DIR}/face_focus_probe.cpp)
target_link_libraries(face_focus_probe PRIVATE TavroVision)

tavro_hostile_file_test(hostile_images_test
  ${CMAKE_CURRENT_LIST_DIR}/hostile_images_test.cpp)
target_link_libraries(hostile_images_test PRIVATE tavro_test_processes)
target_compile_definitions(hostile_images_test PRIVATE
  TAVRO_FACE_FOCUS_PROBE="$<TARGET_FILE:face_focus_probe>"
  TAVRO_REGRESSIONS_DIR="${CMAKE_CURRENT_LIST_DIR}/regressions")
add_dependencies(hostile_images_test face_focus_probe)
