# RetinaFace's run time and memory on XNNPACK against OpenCV's dnn.
add_executable(retinaface_bench ${CMAKE_CURRENT_LIST_DIR}/retinaface_bench.cpp)
target_include_directories(retinaface_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/worker ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(retinaface_bench PRIVATE tavro_worker_backends tavro_test_images tavro_opencv_dnn)
