# Hostile hosts: each case runs hostile_host in a process of its own, so that
# a signal, an abort or a hang ends that process and not the test.
add_executable(hostile_host ${CMAKE_CURRENT_LIST_DIR}/hostile_host.cpp)
target_link_libraries(hostile_host PRIVATE TavroVision PkgConfig::VIPS PkgConfig::GLIB tavro_opencv Threads::Threads)
