# Embeds the face-detection model into the library, so that nothing but the
# image is read at run time. The fetched file's checksum is verified at
# configure time; it is then rewritten to run on larger inputs
# (tools/rewrite-face-model.py) and the rewrite's checksum is verified too.
# The face landmark model (a tfjs graph) is checked and converted the same
# way (tools/convert-tfjs-model.py), its face-presence branch alone, and the
# RetinaFace model rewritten (tools/rewrite-retinaface-model.py).
set(TAVRO_MODEL_SHA256 427cbbe0fc41448d09e1dc9cfabe2423d997cf2faaeab91fadd09a510b63b8e2)
set(TAVRO_REWRITTEN_MODEL_SHA256 5543436db4957fb23b511d6b8a583b66b84b12ed8a10d29b39258c1cdf0b9c3a)

# file(SHA256) of FILE must be SUM, or the configure step stops naming WHAT.
function(tavro_check_sum file sum what)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${what} missing: ${file}\nRun tools/fetch-model.sh first.")
  endif()
  file(SHA256 "${file}" _sum)
  if(NOT _sum STREQUAL sum)
    message(FATAL_ERROR "${what} ${file} has checksum ${_sum}, expected ${sum}")
  endif()
endfunction()
tavro_check_sum("${TAVRO_MODEL_FILE}" ${TAVRO_MODEL_SHA256} "Face model")

# Debian's interpreter, which has python3-onnx, before any other on the PATH.
find_program(TAVRO_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(TAVRO_PYTHON3 python3 REQUIRED)
set(TAVRO_REWRITE_SCRIPT ${CMAKE_SOURCE_DIR}/tools/rewrite-face-model.py)
set(TAVRO_REWRITTEN_MODEL_FILE ${CMAKE_BINARY_DIR}/generated/face_detection_any_size.onnx)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TAVRO_MODEL_FILE}" "${TAVRO_REWRITE_SCRIPT}")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
execute_process(COMMAND ${TAVRO_PYTHON3} ${TAVRO_REWRITE_SCRIPT} ${TAVRO_MODEL_FILE} ${TAVRO_REWRITTEN_MODEL_FILE}
                RESULT_VARIABLE _tavro_rewrite_result ERROR_VARIABLE _tavro_rewrite_error)
if(NOT _tavro_rewrite_result EQUAL 0)
  message(FATAL_ERROR "Rewriting the face model failed (python3-onnx installed?):\n${_tavro_rewrite_error}")
endif()
tavro_check_sum("${TAVRO_REWRITTEN_MODEL_FILE}" ${TAVRO_REWRITTEN_MODEL_SHA256} "Rewritten face model")

get_filename_component(_tavro_landmark_dir "${TAVRO_LANDMARK_MODEL_FILE}" DIRECTORY)
tavro_check_sum("${TAVRO_LANDMARK_MODEL_FILE}" b60ca26f404724f43bd2b1575761d8265180e1f053cc0731caa68462927309e7
                "Face landmark model")
tavro_check_sum("${_tavro_landmark_dir}/facemesh.bin" 3826da640b0a3021161605369ee6af293f75d518040355b960ec71a3390c1c0b
                "Face landmark model weights")
set(TAVRO_CONVERT_SCRIPT ${CMAKE_SOURCE_DIR}/tools/convert-tfjs-model.py)
set(TAVRO_LANDMARK_ONNX_FILE ${CMAKE_BINARY_DIR}/generated/face_landmark_presence.onnx)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TAVRO_LANDMARK_MODEL_FILE}"
             "${_tavro_landmark_dir}/facemesh.bin" "${TAVRO_CONVERT_SCRIPT}")
execute_process(COMMAND ${TAVRO_PYTHON3} ${TAVRO_CONVERT_SCRIPT} ${TAVRO_LANDMARK_MODEL_FILE} Identity_1 faceflag
                        ${TAVRO_LANDMARK_ONNX_FILE}
                RESULT_VARIABLE _tavro_convert_result ERROR_VARIABLE _tavro_convert_error)
if(NOT _tavro_convert_result EQUAL 0)
  message(FATAL_ERROR "Converting the face landmark model failed (python3-onnx installed?):\n${_tavro_convert_error}")
endif()
tavro_check_sum("${TAVRO_LANDMARK_ONNX_FILE}" 661d67730be26725b36dcdeabac733a716ac84455cddc3ba2e806fdd1f25b69b
                "Converted face landmark model")

tavro_check_sum("${TAVRO_RETINAFACE_MODEL_FILE}" cd1acf4887eff165497762346fcafbdec58f662a2ceb01e5edb979f54b9875b6
                "RetinaFace model")
set(TAVRO_RETINAFACE_REWRITE_SCRIPT ${CMAKE_SOURCE_DIR}/tools/rewrite-retinaface-model.py)
set(TAVRO_RETINAFACE_ONNX_FILE ${CMAKE_BINARY_DIR}/generated/retinaface_any_size.onnx)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TAVRO_RETINAFACE_MODEL_FILE}"
             "${TAVRO_RETINAFACE_REWRITE_SCRIPT}")
execute_process(COMMAND ${TAVRO_PYTHON3} ${TAVRO_RETINAFACE_REWRITE_SCRIPT} ${TAVRO_RETINAFACE_MODEL_FILE}
                        ${TAVRO_RETINAFACE_ONNX_FILE}
                RESULT_VARIABLE _tavro_retinaface_result ERROR_VARIABLE _tavro_retinaface_error)
if(NOT _tavro_retinaface_result EQUAL 0)
  message(FATAL_ERROR "Rewriting the RetinaFace model failed (python3-onnx installed?):\n${_tavro_retinaface_error}")
endif()
tavro_check_sum("${TAVRO_RETINAFACE_ONNX_FILE}" 2d2879c6cc613ec2eb532c5541ec05dc730373beda275323f744390300d330d8
                "Rewritten RetinaFace model")

set(TAVRO_EMBEDDED_MODEL_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_face_model.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/embedded_face_model.cpp.in ${TAVRO_EMBEDDED_MODEL_SOURCE} @ONLY)
set_source_files_properties(${TAVRO_EMBEDDED_MODEL_SOURCE} PROPERTIES OBJECT_DEPENDS
                            "${TAVRO_REWRITTEN_MODEL_FILE};${TAVRO_LANDMARK_ONNX_FILE};${TAVRO_RETINAFACE_ONNX_FILE}")
