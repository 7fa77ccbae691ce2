# Colour-pick latency through the built library: on a private Xvfb, and on
# the portal path with a private bus, the real frontend and a scripted backend.
add_executable(pick_latency_bench
  ${CMAKE_CURRENT_LIST_DIR}/pick_latency.cpp)
target_link_libraries(pick_latency_bench PRIVATE tavro_test_desktop)
target_link_libraries(pick_latency_bench PRIVATE
  TavroVision PkgConfig::XTST PkgConfig::XLIBS PkgConfig::GLIB PkgConfig::GIO)
