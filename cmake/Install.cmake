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

# The prefix is found from the .pc file's own place, so that an install under
# another --prefix (or a moved one) stays right.
file(RELATIVE_PATH TAVRO_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TAVRO_PC_TO_PREFIX "${TAVRO_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/tavro-vision.pc.in ${CMAKE_BINARY_DIR}/tavro-vision.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tavro-vision.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${CMAKE_SOURCE_DIR}/third_party/blazeface/LICENSE ${CMAKE_SOURCE_DIR}/third_party/blazeface/NOTICE
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/TavroVision/blazeface)
