# Picks in a real GTK 4 host under real window managers and compositors,
# against private Xvfb servers; built only when GTK 4 is there.
if(GTK4_FOUND)
  add_executable(gtk_pick_host ${CMAKE_CURRENT_LIST_DIR}/gtk_pick_host.cpp)
  target_link_libraries(gtk_pick_host PRIVATE TavroVision PkgConfig::GTK4)

  add_executable(toolkit_host_test
    ${CMAKE_CURRENT_LIST_DIR}/toolkit_host_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pick_driver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xvfb_server.cpp)
  target_include_directories(toolkit_host_test PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(toolkit_host_test PRIVATE
    GTest::gtest_main PkgConfig::XTST PkgConfig::XLIBS PkgConfig::GLIB PkgConfig::GTK4)
  target_compile_definitions(toolkit_host_test PRIVATE
    TAVRO_GTK_PICK_HOST="$<TARGET_FILE:gtk_pick_host>"
    TAVRO_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts/toolkit_host")
  add_dependencies(toolkit_host_test gtk_pick_host)
  if(TAVRO_BUILD_TOOLS)
    target_compile_definitions(toolkit_host_test PRIVATE
      TAVRO_VIEWER="$<TARGET_FILE:tavro_viewer>" TAVRO_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples")
    add_dependencies(toolkit_host_test tavro_viewer)
  endif()
  add_test(NAME toolkit_host_test COMMAND toolkit_host_test)
  set_tests_properties(toolkit_host_test PROPERTIES LABELS integration)
endif()
