# Picks in real GTK 4 and Qt 6 hosts under real window managers and
# compositors, against private Xvfb servers; each built only when its toolkit
# is there (the desktop's screenshots are saved through GTK's gdk-pixbuf).
if(GTK4_FOUND)
  add_executable(gtk_pick_host ${CMAKE_CURRENT_LIST_DIR}/gtk_pick_host.cpp)
  target_link_libraries(gtk_pick_host PRIVATE TavroVision PkgConfig::GTK4)

  add_executable(toolkit_host_test
    ${CMAKE_CURRENT_LIST_DIR}/toolkit_host_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/toolkit_desktop.h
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

if(GTK4_FOUND AND Qt6Widgets_FOUND)
  add_executable(qt_pick_host ${CMAKE_CURRENT_LIST_DIR}/qt_pick_host.cpp)
  target_link_libraries(qt_pick_host PRIVATE TavroVision Qt6::Widgets PkgConfig::GLIB)

  add_executable(qt_host_test
    ${CMAKE_CURRENT_LIST_DIR}/qt_host_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/toolkit_desktop.h
    ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pick_driver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xvfb_server.cpp)
  target_include_directories(qt_host_test PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(qt_host_test PRIVATE
    GTest::gtest_main PkgConfig::XTST PkgConfig::XLIBS PkgConfig::GLIB PkgConfig::GTK4)
  target_compile_definitions(qt_host_test PRIVATE
    TAVRO_QT_PICK_HOST="$<TARGET_FILE:qt_pick_host>"
    TAVRO_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts/toolkit_host")
  add_dependencies(qt_host_test qt_pick_host)
  add_test(NAME qt_host_test COMMAND qt_host_test)
  set_tests_properties(qt_host_test PROPERTIES LABELS integration)
endif()
