# Colour-pick latency through the built library: on a private Xvfb, and on
# the portal path with a private bus, the real frontend and a scripted backend.
add_executable(pick_latency_bench
  ${CMAKE_CURRENT_LIST_DIR}/pick_latency.cpp
  ${CMAKE_SOURCE_DIR}/tests/integration/pick_driver.cpp
  ${CMAKE_SOURCE_DIR}/tests/integration/portal_session.cpp
  ${CMAKE_SOURCE_DIR}/tests/integration/x11_proxy.cpp
  ${CMAKE_SOURCE_DIR}/tests/integration/xvfb_server.cpp)
target_include_directories(pick_latency_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/integration)
target_compile_definitions(pick_latency_bench PRIVATE
  TAVRO_PORTAL_BACKEND="${CMAKE_SOURCE_DIR}/tests/integration/portal/screenshot_backend.py")
target_link_libraries(pick_latency_bench PRIVATE
  TavroVision PkgConfig::XTST PkgConfig::XLIBS PkgConfig::GLIB PkgConfig::GIO)
