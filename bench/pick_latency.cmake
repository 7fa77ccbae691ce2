# Colour-pick latency against a private Xvfb, through the built library.
add_executable(pick_latency_bench
  ${CMAKE_CURRENT_LIST_DIR}/pick_latency.cpp
  ${CMAKE_SOURCE_DIR}/tests/integration/pick_driver.cpp
  ${CMAKE_SOURCE_DIR}/tests/integration/xvfb_server.cpp)
target_include_directories(pick_latency_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/integration)
target_link_libraries(pick_latency_bench PRIVATE
  TavroVision PkgConfig::XTST PkgConfig::XLIBS PkgConfig::GLIB)
