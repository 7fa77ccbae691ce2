# The pick against X servers that misbehave: a proxy that cuts or silences
# one of the library's connections, a display that never answers, and a host
# with stderr closed.
tavro_integration_test(hostile_server_test
  ${CMAKE_CURRENT_LIST_DIR}/hostile_server_test.cpp)
target_link_libraries(hostile_server_test PRIVATE tavro_test_desktop)
target_include_directories(hostile_server_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/fakes)
target_link_libraries(hostile_server_test PRIVATE PkgConfig::XTST PkgConfig::XLIBS PkgConfig::GLIB)

# A host whose pick meets an X server or bus that never answers, first in its
# process or in a child forked after a pick, a face-focus call or loading.
add_executable(hung_desktop_host ${CMAKE_CURRENT_LIST_DIR}/hung_desktop_host.cpp)
target_link_libraries(hung_desktop_host PRIVATE tavro_test_desktop)
target_link_libraries(hung_desktop_host PRIVATE TavroVision PkgConfig::XTST PkgConfig::XLIBS PkgConfig::GLIB)
target_link_libraries(hostile_server_test PRIVATE tavro_test_processes)
target_compile_definitions(hostile_server_test PRIVATE TAVRO_HUNG_DESKTOP_HOST="$<TARGET_FILE:hung_desktop_host>")
add_dependencies(hostile_server_test hung_desktop_host)
