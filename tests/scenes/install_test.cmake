# Installs the build into a fresh prefix and renders the demo scene with the installed veltra: the
# command must find libhostsdk and the plug-ins of the prefix by itself, through its RPATH and its
# default plug-in directory, and nothing of the build tree.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<dir> -P install_test.cmake
cmake_policy(SET CMP0054 NEW)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()
foreach(f bin/veltra lib/libhostsdk.so lib/veltra/plugins/veltrarend.so lib/veltra/plugins/veltramtl.so)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "${PREFIX}/${f} was not installed")
  endif()
endforeach()
# No library path from outside: the installed files must find each other.
set(run ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${PREFIX}/bin/veltra)
execute_process(COMMAND ${run} plugins RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^${PREFIX}/lib/veltra/plugins/veltramtl.so\n.*\n${PREFIX}/lib/veltra/plugins/veltrarend.so\n")
  message(FATAL_ERROR "the installed veltra lists other plug-ins (${rc}):\n${out}${err}")
endif()
execute_process(COMMAND ${run} -q --size 16x12 -o ${PREFIX}/demo.png
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${PREFIX}/demo.png)
  message(FATAL_ERROR "the installed veltra did not render the demo (${rc}):\n${out}${err}")
endif()
# The libraries it ran with came from the prefix.
execute_process(COMMAND ldd ${PREFIX}/bin/veltra OUTPUT_VARIABLE deps)
if(NOT deps MATCHES "libhostsdk.so => ${PREFIX}/bin/../lib/libhostsdk.so")
  message(FATAL_ERROR "the installed veltra does not find the installed libhostsdk:\n${deps}")
endif()
file(REMOVE_RECURSE ${PREFIX})
