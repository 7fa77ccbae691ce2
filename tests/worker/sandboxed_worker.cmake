# The real worker program, sandboxed: its layers and the decompression bombs.
tavro_hostile_file_test(sandboxed_worker_test
  ${CMAKE_CURRENT_LIST_DIR}/sandboxed_worker_test.cpp)
target_link_libraries(sandboxed_worker_test PRIVATE tavro_test_worker)
target_include_directories(sandboxed_worker_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(sandboxed_worker_test PRIVATE tavro_protocol)
target_compile_definitions(sandboxed_worker_test PRIVATE TAVRO_WORKER_PROGRAM="$<TARGET_FILE:tavro-vision-worker>")
add_dependencies(sandboxed_worker_test tavro-vision-worker)
