# The host's worker client against a scripted worker, through the library's
# objects and their test hooks.
add_executable(scripted_worker ${CMAKE_CURRENT_LIST_DIR}/scripted_worker.cpp)
target_include_directories(scripted_worker PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(scripted_worker PRIVATE tavro_protocol Threads::Threads)

add_executable(worker_faults_test ${CMAKE_CURRENT_LIST_DIR}/worker_faults_test.cpp)
target_link_libraries(worker_faults_test PRIVATE tavro_test_images)
target_include_directories(worker_faults_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(worker_faults_test PRIVATE tavro_library_objects tavro_host_backends
  tavro_worker_client tavro_worker_testing PkgConfig::VIPS GTest::gtest_main)
target_compile_definitions(worker_faults_test PRIVATE TAVRO_SCRIPTED_WORKER="$<TARGET_FILE:scripted_worker>"
  TAVRO_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples")
add_dependencies(worker_faults_test scripted_worker)
add_test(NAME worker_faults_test COMMAND worker_faults_test)

# The real worker killed, stopped and idle, through the same hooks.
add_executable(worker_lifetime_test ${CMAKE_CURRENT_LIST_DIR}/worker_lifetime_test.cpp)
target_link_libraries(worker_lifetime_test PRIVATE tavro_test_images)
target_include_directories(worker_lifetime_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(worker_lifetime_test PRIVATE tavro_library_objects tavro_host_backends
  tavro_worker_client tavro_worker_testing PkgConfig::VIPS
  GTest::gtest_main)
target_compile_definitions(worker_lifetime_test PRIVATE TAVRO_WORKER_PROGRAM="${TAVRO_WORKER_BUILD_FILE}"
  TAVRO_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples")
add_dependencies(worker_lifetime_test tavro-vision-worker)
add_test(NAME worker_lifetime_test COMMAND worker_lifetime_test)
