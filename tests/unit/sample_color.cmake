# The pick and its delivery over the fake sampler, desktop and main queue,
# with the real colour readout and pick origin.
tavro_unit_test(sample_color_test
  ${CMAKE_CURRENT_LIST_DIR}/sample_color_test.cpp
  ${CMAKE_SOURCE_DIR}/src/host/color_sampler/sample_color_entry.cpp
  ${CMAKE_SOURCE_DIR}/src/host/color_sampler/handle_selection.cpp
  ${CMAKE_SOURCE_DIR}/src/host/color_sampler/deliver_sample.cpp
  ${CMAKE_SOURCE_DIR}/src/host/color_sampler/read_sampled_color.cpp
  ${CMAKE_SOURCE_DIR}/src/host/color_sampler/find_pick_origin.cpp)
