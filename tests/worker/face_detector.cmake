# The real face detector backend on real and generated images. The shared
# library does not export it, so the tests link the backends' objects.
add_executable(face_detector_test ${CMAKE_CURRENT_LIST_DIR}/face_detector_test.cpp)
target_include_directories(face_detector_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(face_detector_test PRIVATE TAVRO_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples")
target_link_libraries(face_detector_test PRIVATE
  tavro_worker_backends GTest::gtest_main)
add_test(NAME face_detector_test COMMAND face_detector_test)

# Pieces of the detector that the detector's own results cannot single out.
add_executable(face_detector_parts_test
  ${CMAKE_CURRENT_LIST_DIR}/blazeface_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/candidate_merging_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/detector_workers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_landmark_check_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hog_face_verifier_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg_shrink_on_load_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retinaface_network_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retinaface_search_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streamed_box_shrink_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tiled_face_search_test.cpp)
target_link_libraries(face_detector_parts_test PRIVATE tavro_test_images)
target_include_directories(face_detector_parts_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(face_detector_parts_test PRIVATE TAVRO_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples"
  TAVRO_FETCHED_MODEL_FILE="${TAVRO_MODEL_FILE}" TAVRO_FETCHED_RETINAFACE_MODEL_FILE="${TAVRO_RETINAFACE_MODEL_FILE}")
target_link_libraries(face_detector_parts_test PRIVATE
  tavro_worker_backends tavro_opencv_dnn GTest::gtest_main)
add_test(NAME face_detector_parts_test COMMAND face_detector_parts_test)
