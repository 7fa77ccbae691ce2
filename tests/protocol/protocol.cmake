# The messages between the library and its worker: round trips, bounds, versions.
add_executable(worker_messages_test ${CMAKE_CURRENT_LIST_DIR}/worker_messages_test.cpp)
target_link_libraries(worker_messages_test PRIVATE tavro_protocol GTest::gtest_main)
add_test(NAME worker_messages_test COMMAND worker_messages_test)
