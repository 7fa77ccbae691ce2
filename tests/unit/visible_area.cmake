# The seen part of a top-level from the values its client declares: pure
# geometry of the X11 backend, without a server.
add_executable(visible_area_test
  ${CMAKE_CURRENT_LIST_DIR}/visible_area_test.cpp
  ${CMAKE_SOURCE_DIR}/src/host/x11/visible_area.cpp)
target_include_directories(visible_area_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(visible_area_test PRIVATE GTest::gtest_main)
add_test(NAME visible_area_test COMMAND visible_area_test)
