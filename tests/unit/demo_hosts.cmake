# The demo hosts' own logic: their command line, their words for files,
# failed calls and picks, the names of annotated copies and the capture of
# the library's line.
tavro_unit_test(demo_hosts_test
  ${CMAKE_CURRENT_SOURCE_DIR}/unit/demo_hosts_test.cpp
  ${CMAKE_SOURCE_DIR}/demo/annotated_name.cpp
  ${CMAKE_SOURCE_DIR}/demo/demo_options.cpp
  ${CMAKE_SOURCE_DIR}/demo/failure_cause.cpp
  ${CMAKE_SOURCE_DIR}/demo/file_problem.cpp
  ${CMAKE_SOURCE_DIR}/demo/pick_words.cpp
  ${CMAKE_SOURCE_DIR}/demo/stderr_capture.cpp)
target_include_directories(demo_hosts_test PRIVATE ${CMAKE_SOURCE_DIR}/demo)
