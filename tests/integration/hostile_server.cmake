# The pick against X servers that misbehave: a proxy that cuts or silences
# one of the library's connections, a display that never answers, and a host
# with stderr closed.
tavro_integration_test(hostile_server_test
  ${CMAKE_CURRENT_LIST_DIR}/hostile_server_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pick_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_proxy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xvfb_server.cpp)
target_include_directories(hostile_server_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/fakes)
target_link_libraries(hostile_server_test PRIVATE PkgConfig::XTST PkgConfig::XLIBS PkgConfig::GLIB)
