# The real worker program, sandboxed: its layers and the decompression bombs.
tavro_hostile_file_test(sandboxed_worker_test
  ${CMAKE_CURRENT_LIST_DIR}/sandboxed_worker_test.cpp)
target_link_libraries(sandboxed_worker_test PRIVATE tavro_test_worker)
target_include_directories(sandboxed_worker_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(sandboxed_worker_test PRIVATE tavro_protocol)
target_compile_definitions(sandboxed_worker_test PRIVATE TAVRO_WORKER_PROGRAM="$<TARGET_FILE:tavro-vision-worker>")
add_dependencies(sandboxed_worker_test tavro-vision-worker)

# The worker program again, with probes that run inside its sandbox: the
# tests' own build, never installed.
file(GLOB TAVRO_PROBE_WORKER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/worker/*.cpp)
add_executable(tavro-vision-worker-probe ${TAVRO_PROBE_WORKER_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/sandbox_probe.cpp)
target_include_directories(tavro-vision-worker-probe PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(tavro-vision-worker-probe PRIVATE TAVRO_WORKER_SANDBOX_PROBE)
target_link_libraries(tavro-vision-worker-probe PRIVATE tavro_worker_backends tavro_worker_sandbox tavro_protocol)
target_compile_definitions(sandboxed_worker_test PRIVATE
  TAVRO_PROBE_WORKER_PROGRAM="$<TARGET_FILE:tavro-vision-worker-probe>")
target_link_libraries(sandboxed_worker_test PRIVATE tavro_worker_sandbox)
add_dependencies(sandboxed_worker_test tavro-vision-worker-probe)
