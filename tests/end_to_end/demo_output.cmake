# The demo host's output against the README's example, and a missing worker.
if(TAVRO_BUILD_TOOLS)
  add_test(NAME demo_output_test
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/demo_output_test.sh
            $<TARGET_FILE:tavro_demo> $<TARGET_FILE:TavroVision> ${CMAKE_SOURCE_DIR})
endif()
