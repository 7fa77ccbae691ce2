# Picks in real GTK 4 and Qt 6 hosts under real window managers and
# compositors, against private Xvfb servers; each built only when its toolkit
# is there (the desktop's screenshots are saved through GTK's gdk-pixbuf).

# The test NAME driving the reference host HOST, whose path it gets as HOST_DEFINE.
function(tavro_toolkit_test name host host_define)
  add_executable(${name}
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.cpp
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/toolkit_desktop.h)
  target_link_libraries(${name} PRIVATE tavro_test_processes tavro_test_desktop)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE
    GTest::gtest_main PkgConfig::XTST PkgConfig::XLIBS PkgConfig::GLIB PkgConfig::GTK4)
  target_compile_definitions(${name} PRIVATE
    ${host_define}="$<TARGET_FILE:${host}>"
    TAVRO_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts/toolkit_host")
  add_dependencies(${name} ${host})
  add_test(NAME ${name} COMMAND ${name})
endfunction()

if(GTK4_FOUND)
  add_executable(gtk_pick_host ${CMAKE_CURRENT_LIST_DIR}/gtk_pick_host.cpp)
  target_link_libraries(gtk_pick_host PRIVATE TavroVision PkgConfig::GTK4)
  tavro_toolkit_test(toolkit_host_test gtk_pick_host TAVRO_GTK_PICK_HOST)
  if(TAVRO_BUILD_TOOLS)
    target_compile_definitions(toolkit_host_test PRIVATE
      TAVRO_VIEWER="$<TARGET_FILE:tavro_viewer>" TAVRO_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/samples")
    add_dependencies(toolkit_host_test tavro_viewer)
  endif()
endif()

if(GTK4_FOUND AND Qt6Widgets_FOUND)
  add_executable(qt_pick_host ${CMAKE_CURRENT_LIST_DIR}/qt_pick_host.cpp)
  target_link_libraries(qt_pick_host PRIVATE TavroVision Qt6::Widgets PkgConfig::GLIB)
  tavro_toolkit_test(qt_host_test qt_pick_host TAVRO_QT_PICK_HOST)
endif()
