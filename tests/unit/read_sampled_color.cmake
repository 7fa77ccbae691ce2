tavro_unit_test(read_sampled_color_test
  ${CMAKE_CURRENT_LIST_DIR}/read_sampled_color_test.cpp
  ${CMAKE_SOURCE_DIR}/src/host/color_sampler/read_sampled_color.cpp)
