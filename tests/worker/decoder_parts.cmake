# Pieces of the decoders that a whole decode cannot single out.
add_executable(decoder_parts_test ${CMAKE_CURRENT_LIST_DIR}/tiff_page_chain_test.cpp)
target_include_directories(decoder_parts_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(decoder_parts_test PRIVATE tavro_worker_backends tavro_test_images GTest::gtest_main)
add_test(NAME decoder_parts_test COMMAND decoder_parts_test)
