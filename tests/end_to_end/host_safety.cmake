# Hostile hosts: each case runs hostile_host in a process of its own, so that
# a signal, an abort or a hang ends that process and not the test.
add_executable(hostile_host ${CMAKE_CURRENT_LIST_DIR}/hostile_host.cpp)
target_include_directories(hostile_host PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(hostile_host PRIVATE TavroVision PkgConfig::VIPS PkgConfig::GLIB tavro_opencv Threads::Threads)

# A host of the library alone, for what its maps show.
add_executable(lean_host ${CMAKE_CURRENT_LIST_DIR}/lean_host.cpp)
target_link_libraries(lean_host PRIVATE TavroVision)

tavro_hostile_file_test(host_safety_test
  ${CMAKE_CURRENT_LIST_DIR}/host_safety_test.cpp)
target_link_libraries(host_safety_test PRIVATE tavro_test_processes)
target_compile_definitions(host_safety_test PRIVATE TAVRO_HOSTILE_HOST="$<TARGET_FILE:hostile_host>"
  TAVRO_LEAN_HOST="$<TARGET_FILE:lean_host>")
add_dependencies(host_safety_test hostile_host lean_host)
if(TAVRO_SANITIZE)
  set_property(TEST host_safety_test APPEND PROPERTY ENVIRONMENT TAVRO_STRESS_LIGHT=1)
endif()
