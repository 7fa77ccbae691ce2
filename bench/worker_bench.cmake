# The worker program on its own: start-up, exchange cost, throughput, memory.
add_executable(worker_bench ${CMAKE_CURRENT_LIST_DIR}/worker_bench.cpp)
target_link_libraries(worker_bench PRIVATE tavro_test_worker tavro_test_images)
target_include_directories(worker_bench PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(worker_bench PRIVATE tavro_protocol PkgConfig::VIPS Threads::Threads)
target_compile_definitions(worker_bench PRIVATE TAVRO_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
  TAVRO_WORKER_PROGRAM="$<TARGET_FILE:tavro-vision-worker>")
add_dependencies(worker_bench tavro-vision-worker)
