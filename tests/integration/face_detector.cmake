# The real face detector backend on real and generated images.
set(TAVRO_FACE_DETECTOR_SOURCES
  ${CMAKE_SOURCE_DIR}/src/platform/linux/face_detector.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/linux/working_image.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/linux/jpeg_shrink_on_load.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/linux/blazeface_network.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/linux/detector_models.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/linux/detector_workers.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/linux/blazeface_decoding.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/linux/tiled_face_search.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/linux/candidate_merging.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/linux/hog_face_verifier.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/linux/vips_runtime.cpp
  ${CMAKE_BINARY_DIR}/generated/embedded_face_model.cpp)
add_executable(face_detector_test ${CMAKE_CURRENT_LIST_DIR}/face_detector_test.cpp ${TAVRO_FACE_DETECTOR_SOURCES})
target_include_directories(face_detector_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(face_detector_test PRIVATE TAVRO_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples")
target_link_libraries(face_detector_test PRIVATE
  PkgConfig::VIPS PkgConfig::GLIB tavro_opencv dlib::dlib GTest::gtest_main Threads::Threads)
add_test(NAME face_detector_test COMMAND face_detector_test)
set_tests_properties(face_detector_test PROPERTIES LABELS integration)

# Pieces of the detector that the detector's own results cannot single out.
add_executable(face_detector_parts_test
  ${CMAKE_CURRENT_LIST_DIR}/detector_workers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg_shrink_on_load_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_images.cpp
  ${TAVRO_FACE_DETECTOR_SOURCES})
target_include_directories(face_detector_parts_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(face_detector_parts_test PRIVATE TAVRO_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples")
target_link_libraries(face_detector_parts_test PRIVATE
  PkgConfig::VIPS PkgConfig::GLIB tavro_opencv dlib::dlib GTest::gtest_main Threads::Threads)
add_test(NAME face_detector_parts_test COMMAND face_detector_parts_test)
set_tests_properties(face_detector_parts_test PROPERTIES LABELS integration)
