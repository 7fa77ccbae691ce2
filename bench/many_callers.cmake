# Many threads calling at once on few cores, through a library loaded as a host loads it.
add_executable(many_callers_bench ${CMAKE_CURRENT_LIST_DIR}/many_callers.cpp)
target_link_libraries(many_callers_bench PRIVATE tavro_test_images ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(many_callers_bench PRIVATE TAVRO_LIBRARY_FILE="$<TARGET_FILE:TavroVision>")
add_dependencies(many_callers_bench TavroVision)
