# Installs the build into a fresh prefix, builds the C99 host against the
# installed pkg-config file and runs it on PHOTO with the installed library
# alone: the library finds the installed worker from its own place.
# -DBUILD_DIR, -DPREFIX (removed first), -DHOST_SOURCE, -DPHOTO, -DC_COMPILER.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
file(GLOB_RECURSE pc_files ${PREFIX}/*/tavro-vision.pc)
file(GLOB_RECURSE workers ${PREFIX}/*/tavro-vision-*/tavro-vision-worker)
file(GLOB_RECURSE configs ${PREFIX}/*/TavroVisionConfig.cmake)
if(NOT pc_files OR NOT workers OR NOT configs)
  message(FATAL_ERROR "missing from the install: pc ${pc_files}, worker ${workers}, config ${configs}")
endif()
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)

# A host built as one would be: flags from the installed pkg-config file.
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND pkg-config --cflags --libs tavro-vision OUTPUT_VARIABLE flags RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know tavro-vision")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
set(host ${PREFIX}/c99_host)
execute_process(COMMAND ${C_COMPILER} -std=c99 ${HOST_SOURCE} ${flags} -o ${host} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the host does not build against the installed library")
endif()

# No rpath: the loader finds the installed library through LD_LIBRARY_PATH alone.
string(REGEX MATCH "-L([^ ;]+)" libdir_flag "${flags}")
set(libdir ${CMAKE_MATCH_1})
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} LD_DEBUG=libs ${host} ${PHOTO}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed host failed (${status}): ${out}")
endif()
if(NOT err MATCHES "calling init: ${libdir}/libTavroVision.so")
  message(FATAL_ERROR "the host did not load the installed library")
endif()
message(STATUS "${out}")
file(REMOVE_RECURSE ${PREFIX})
