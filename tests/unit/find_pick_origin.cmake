tavro_unit_test(find_pick_origin_test
  ${CMAKE_CURRENT_LIST_DIR}/find_pick_origin_test.cpp
  ${CMAKE_SOURCE_DIR}/src/host/color_sampler/find_pick_origin.cpp)
