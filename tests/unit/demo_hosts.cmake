# The demo hosts' own logic: their command line and their words for files and picks.
tavro_unit_test(demo_hosts_test
  ${CMAKE_CURRENT_SOURCE_DIR}/unit/demo_hosts_test.cpp
  ${CMAKE_SOURCE_DIR}/demo/demo_options.cpp
  ${CMAKE_SOURCE_DIR}/demo/file_problem.cpp
  ${CMAKE_SOURCE_DIR}/demo/pick_words.cpp)
target_include_directories(demo_hosts_test PRIVATE ${CMAKE_SOURCE_DIR}/demo)
