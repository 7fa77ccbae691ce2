# Every third-party library comes from the system (Debian packages, see tools/install-packages.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
# Where libvips looks for its own files, and where its format modules are.
pkg_get_variable(VIPS_PREFIX vips prefix)
pkg_get_variable(VIPS_LIBDIR vips libdir)
string(REGEX MATCH "^[0-9]+\\.[0-9]+" VIPS_MAJOR_MINOR "${VIPS_VERSION}")
set(VIPS_MODULE_DIR "${VIPS_LIBDIR}/vips-modules-${VIPS_MAJOR_MINOR}")
# MagickCore (the one libvips' ImageMagick module uses), to keep ImageMagick
# to the coders the worker reads. Its include directories and defines only:
# its -fopenmp is its own build's.
pkg_check_modules(MAGICKCORE REQUIRED MagickCore)
add_library(tavro_magickcore INTERFACE)
target_include_directories(tavro_magickcore SYSTEM INTERFACE ${MAGICKCORE_INCLUDE_DIRS})
foreach(flag ${MAGICKCORE_CFLAGS_OTHER})
  if(flag MATCHES "^-D")
    string(SUBSTRING "${flag}" 2 -1 definition)
    target_compile_definitions(tavro_magickcore INTERFACE ${definition})
  endif()
endforeach()
target_link_directories(tavro_magickcore INTERFACE ${MAGICKCORE_LIBRARY_DIRS})
target_link_libraries(tavro_magickcore INTERFACE ${MAGICKCORE_LIBRARIES})
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gmodule-2.0)
# The thread-safe build of libraw: detections run on many threads at once.
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# The library speaks to X through XCB alone; Xlib and its extensions serve
# the tests' and the demo's own X clients.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-randr xcb-res xau)
pkg_check_modules(XLIBS REQUIRED IMPORTED_TARGET x11 xcb xcb-randr xrandr xres xfixes)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
find_package(dlib REQUIRED)

# Debian's split OpenCV packages ship no CMake config; two modules are
# needed, and dnn only by the tests, which check the network against it.
# Not imgcodecs: it brings GDAL, GDCM, poppler, HDF5 and more into the worker.
find_path(OPENCV_INCLUDE_DIR opencv2/dnn.hpp PATH_SUFFIXES opencv4 REQUIRED)
add_library(tavro_opencv INTERFACE)
target_include_directories(tavro_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
foreach(module core imgproc)
  find_library(OPENCV_${module}_LIBRARY opencv_${module} REQUIRED)
  target_link_libraries(tavro_opencv INTERFACE ${OPENCV_${module}_LIBRARY})
endforeach()
find_library(OPENCV_dnn_LIBRARY opencv_dnn REQUIRED)
add_library(tavro_opencv_dnn INTERFACE)
target_link_libraries(tavro_opencv_dnn INTERFACE tavro_opencv ${OPENCV_dnn_LIBRARY})

# libjpeg(-turbo) decodes JPEGs shrunk in the DCT domain, without libvips' pipeline.
find_package(JPEG REQUIRED)
# XNNPACK runs the face network (Debian ships no pkg-config file for it).
find_path(XNNPACK_INCLUDE_DIR xnnpack.h REQUIRED)
find_library(XNNPACK_LIBRARY XNNPACK REQUIRED)
add_library(tavro_xnnpack INTERFACE)
target_include_directories(tavro_xnnpack SYSTEM INTERFACE ${XNNPACK_INCLUDE_DIR})
target_link_libraries(tavro_xnnpack INTERFACE ${XNNPACK_LIBRARY})

# libtiff only writes the tests' DNG fixtures.
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
find_package(GTest)
# GTK 4 for the reference host and the toolkit tests; both are left out without it.
pkg_check_modules(GTK4 IMPORTED_TARGET gtk4)
# Qt 6 Widgets for the toolkit tests' second host; its test is left out without it.
find_package(Qt6 QUIET COMPONENTS Widgets)
