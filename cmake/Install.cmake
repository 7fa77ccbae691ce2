# Install rules: the library, its header, a pkg-config file and a CMake package
# (the worker program installs itself, see src/worker/CMakeLists.txt).
include(CMakePackageConfigHelpers)

install(TARGETS TavroVision EXPORT TavroVisionTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT TavroVisionTargets NAMESPACE TavroVision::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TavroVision)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/TavroVisionConfig.cmake.in
  ${CMAKE_BINARY_DIR}/TavroVisionConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TavroVision)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TavroVisionConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TavroVisionConfig.cmake ${CMAKE_BINARY_DIR}/TavroVisionConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TavroVision)

# The .pc file names its paths from its own place (${pcfiledir}), so that an
# install under any prefix, or one moved after it, still resolves; a libdir or
# includedir given as an absolute path stays absolute.
set(TAVRO_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${TAVRO_PC_DIR}")
  set(TAVRO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH TAVRO_PC_UP "/root/${TAVRO_PC_DIR}" "/root")
  set(TAVRO_PC_PREFIX "\${pcfiledir}/${TAVRO_PC_UP}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(TAVRO_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(TAVRO_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/tavro-vision.pc.in ${CMAKE_BINARY_DIR}/tavro-vision.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tavro-vision.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${CMAKE_SOURCE_DIR}/third_party/blazeface/LICENSE ${CMAKE_SOURCE_DIR}/third_party/blazeface/NOTICE
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/TavroVision/blazeface)
install(FILES ${CMAKE_SOURCE_DIR}/third_party/face_landmarks/NOTICE ${CMAKE_SOURCE_DIR}/third_party/face_landmarks/LICENSE-Apache-2.0
  ${CMAKE_SOURCE_DIR}/third_party/face_landmarks/LICENSE-MIT
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/TavroVision/face_landmarks)
install(FILES ${CMAKE_SOURCE_DIR}/third_party/retinaface/LICENSE ${CMAKE_SOURCE_DIR}/third_party/retinaface/NOTICE
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/TavroVision/retinaface)
