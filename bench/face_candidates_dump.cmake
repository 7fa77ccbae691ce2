# A developer's tool: RetinaFace's candidates on image files with the HOG
# check's margin and the landmark model's presence of each, for tuning the
# confirmation rules.
add_executable(face_candidates_dump ${CMAKE_CURRENT_LIST_DIR}/face_candidates_dump.cpp)
target_include_directories(face_candidates_dump PRIVATE ${CMAKE_SOURCE_DIR}/tests/worker ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(face_candidates_dump PRIVATE tavro_worker_backends)
