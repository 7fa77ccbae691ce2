# The worker's sandbox, entered in a forked child of the test and probed from
# inside and from outside.
add_executable(worker_sandbox_test ${CMAKE_CURRENT_LIST_DIR}/worker_sandbox_test.cpp)
target_link_libraries(worker_sandbox_test PRIVATE tavro_worker_sandbox GTest::gtest_main Threads::Threads)
add_test(NAME worker_sandbox_test COMMAND worker_sandbox_test)
target_link_libraries(worker_sandbox_test PRIVATE PkgConfig::SECCOMP)
