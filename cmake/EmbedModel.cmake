# Embeds the face-detection model into the library, so that nothing but the
# image is read at run time. The file's checksum is verified at configure time.
set(TAVRO_MODEL_SHA256 427cbbe0fc41448d09e1dc9cfabe2423d997cf2faaeab91fadd09a510b63b8e2)
if(NOT EXISTS "${TAVRO_MODEL_FILE}")
  message(FATAL_ERROR "Face model missing: ${TAVRO_MODEL_FILE}\nRun tools/fetch-model.sh first.")
endif()
file(SHA256 "${TAVRO_MODEL_FILE}" _tavro_model_sum)
if(NOT _tavro_model_sum STREQUAL TAVRO_MODEL_SHA256)
  message(FATAL_ERROR "Face model ${TAVRO_MODEL_FILE} has checksum ${_tavro_model_sum}, expected ${TAVRO_MODEL_SHA256}")
endif()

set(TAVRO_EMBEDDED_MODEL_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_face_model.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/embedded_face_model.cpp.in ${TAVRO_EMBEDDED_MODEL_SOURCE} @ONLY)
set_source_files_properties(${TAVRO_EMBEDDED_MODEL_SOURCE} PROPERTIES OBJECT_DEPENDS "${TAVRO_MODEL_FILE}")
