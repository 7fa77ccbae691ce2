# The worker program on its own: start-up, exchange cost, throughput, memory.
add_executable(worker_bench ${CMAKE_CURRENT_LIST_DIR}/worker_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/integration/worker_under_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/integration/test_images.cpp)
target_include_directories(worker_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/integration ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(worker_bench PRIVATE tavro_protocol PkgConfig::VIPS Threads::Threads)
target_compile_definitions(worker_bench PRIVATE TAVRO_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
  TAVRO_WORKER_PROGRAM="$<TARGET_FILE:tavro-vision-worker>")
add_dependencies(worker_bench tavro-vision-worker)
