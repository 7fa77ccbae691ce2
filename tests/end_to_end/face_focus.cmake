tavro_integration_test(face_focus_library_test
  ${CMAKE_CURRENT_LIST_DIR}/face_focus_library_test.cpp)
target_link_libraries(face_focus_library_test PRIVATE tavro_test_images)
target_link_libraries(face_focus_library_test PRIVATE PkgConfig::VIPS)

# Only the public functions leave the library.
add_test(NAME library_exports
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:TavroVision> -DEXPORTS_MAP=${CMAKE_SOURCE_DIR}/cmake/exports.map
          -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)

# The public header is plain C99, and a C host links against the library.
add_executable(c99_host ${CMAKE_CURRENT_LIST_DIR}/c99_host.c)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/c99_host.c PROPERTIES
  COMPILE_OPTIONS "-std=c99;-pedantic-errors;-Wall;-Wextra;-Werror")
target_link_libraries(c99_host PRIVATE TavroVision)
add_test(NAME c99_host COMMAND c99_host ${CMAKE_SOURCE_DIR}/samples/astronaut.png)

# Camera RAW, pyramids and BMP; the fixtures are written with libtiff and libvips.
tavro_integration_test(photo_formats_test
  ${CMAKE_CURRENT_LIST_DIR}/photo_formats_test.cpp)
target_link_libraries(photo_formats_test PRIVATE tavro_test_images)
target_link_libraries(photo_formats_test PRIVATE PkgConfig::VIPS PkgConfig::LIBTIFF)

# An install: the package files are right for a host, and the installed
# library finds the installed worker. The host is built without the
# sanitizers, so only a plain build can load into it.
if(NOT TAVRO_SANITIZE)
  add_test(NAME install_tree
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_BINARY_DIR}/install-tree-test
            -DHOST_SOURCE=${CMAKE_CURRENT_LIST_DIR}/c99_host.c -DPHOTO=${CMAKE_SOURCE_DIR}/samples/astronaut.png
            -DC_COMPILER=${CMAKE_C_COMPILER} -P ${CMAKE_SOURCE_DIR}/cmake/CheckInstallTree.cmake)
endif()
