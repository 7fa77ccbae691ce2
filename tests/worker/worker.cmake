# The worker program, started directly by the tests and spoken to as the
# library speaks to it.
tavro_integration_test(worker_test
  ${CMAKE_CURRENT_LIST_DIR}/worker_test.cpp)
target_link_libraries(worker_test PRIVATE tavro_test_worker tavro_test_images)
target_include_directories(worker_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(worker_test PRIVATE tavro_protocol PkgConfig::VIPS PkgConfig::LIBTIFF)
target_compile_definitions(worker_test PRIVATE TAVRO_WORKER_PROGRAM="$<TARGET_FILE:tavro-vision-worker>")
add_dependencies(worker_test tavro-vision-worker)
