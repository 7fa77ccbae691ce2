# The colour pick through the built library, as a host with its own windows
# and GLib main loop sees it, on a private Xvfb with another process's window.
add_executable(stranger_window ${CMAKE_CURRENT_LIST_DIR}/stranger_window.cpp)
target_link_libraries(stranger_window PRIVATE PkgConfig::XLIBS)

add_executable(exiting_host ${CMAKE_CURRENT_LIST_DIR}/exiting_host.cpp)
target_link_libraries(exiting_host PRIVATE tavro_test_desktop)
target_link_libraries(exiting_host PRIVATE TavroVision PkgConfig::XTST PkgConfig::XLIBS PkgConfig::GLIB)

tavro_integration_test(sample_color_e2e_test
  ${CMAKE_CURRENT_LIST_DIR}/sample_color_test.cpp)
target_link_libraries(sample_color_e2e_test PRIVATE tavro_test_desktop)
target_include_directories(sample_color_e2e_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/fakes)
target_link_libraries(sample_color_e2e_test PRIVATE
  PkgConfig::XTST PkgConfig::XLIBS PkgConfig::GLIB PkgConfig::LCMS2)
target_compile_definitions(sample_color_e2e_test PRIVATE
  TAVRO_STRANGER_WINDOW="$<TARGET_FILE:stranger_window>" TAVRO_EXITING_HOST="$<TARGET_FILE:exiting_host>")
add_dependencies(sample_color_e2e_test stranger_window exiting_host)
