tavro_unit_test(compute_focus_test
  ${CMAKE_CURRENT_SOURCE_DIR}/unit/compute_focus_test.cpp
  ${CMAKE_SOURCE_DIR}/src/host/face_focus/compute_focus.cpp)

tavro_unit_test(face_focus_entry_test
  ${CMAKE_CURRENT_SOURCE_DIR}/unit/face_focus_entry_test.cpp
  ${CMAKE_SOURCE_DIR}/src/host/face_focus/face_focus_entry.cpp
  ${CMAKE_SOURCE_DIR}/src/host/face_focus/compute_focus.cpp
  ${CMAKE_SOURCE_DIR}/src/host/face_focus/diagnostic_line.cpp
  ${CMAKE_SOURCE_DIR}/src/host/face_focus/utf8.cpp)

tavro_unit_test(diagnostic_line_test
  ${CMAKE_CURRENT_SOURCE_DIR}/unit/diagnostic_line_test.cpp
  ${CMAKE_SOURCE_DIR}/src/host/face_focus/diagnostic_line.cpp
  ${CMAKE_SOURCE_DIR}/src/host/face_focus/utf8.cpp)
