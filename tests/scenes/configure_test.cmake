# Configures the source tree afresh, twice: as `make demo` does on a machine without GoogleTest and
# Google Benchmark (the command and the plug-ins are built, the tests and benchmarks left out), and
# as `make test` does with everything installed. Both succeed and print no warning.
#   cmake -DSOURCE_DIR=<src> -DWORK=<dir> -DGENERATOR=<name> -P configure_test.cmake
cmake_policy(SET CMP0054 NEW)
foreach(kind demo full)
  set(dir ${WORK}/${kind})
  file(REMOVE_RECURSE ${dir})
  set(flags)
  if(kind STREQUAL "demo")
    set(flags -DVELTRA_BUILD_TESTS=AUTO -DVELTRA_BUILD_BENCH=AUTO
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G ${GENERATOR} ${flags}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${kind} configuration fails (${rc}):\n${out}${err}")
  endif()
  if("${out}${err}" MATCHES "[Ww]arning")
    message(FATAL_ERROR "the ${kind} configuration warns:\n${out}${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} --target help OUTPUT_VARIABLE targets)
  foreach(target veltra veltrarend veltramtl)
    # Ninja lists "veltra: phony", Unix Makefiles "... veltra".
    if(NOT targets MATCHES "(^|\n)(\\.\\.\\. )?${target}[:\n ]")
      message(FATAL_ERROR "the ${kind} configuration does not build ${target}:\n${targets}")
    endif()
  endforeach()
  if(kind STREQUAL "demo" AND targets MATCHES "veltra_unit_|veltra_bench")
    message(FATAL_ERROR "the demo configuration builds the tests or benchmarks without their libraries")
  endif()
  if(kind STREQUAL "full" AND NOT targets MATCHES "veltra_unit_app")
    message(FATAL_ERROR "the full configuration leaves the tests out")
  endif()
  file(REMOVE_RECURSE ${dir})
endforeach()
