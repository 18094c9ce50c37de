# VELTRA_SANITIZE=address|thread|undefined (address also turns on undefined).
set(VELTRA_SANITIZE "" CACHE STRING "Sanitizer build: address, thread or undefined")
add_library(veltra_options INTERFACE)
if(VELTRA_SANITIZE STREQUAL "address")
  target_compile_options(veltra_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(veltra_options INTERFACE -fsanitize=address,undefined)
elseif(VELTRA_SANITIZE STREQUAL "thread")
  target_compile_options(veltra_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(veltra_options INTERFACE -fsanitize=thread)
elseif(VELTRA_SANITIZE STREQUAL "undefined")
  target_compile_options(veltra_options INTERFACE -fsanitize=undefined -fno-sanitize-recover=undefined)
  target_link_options(veltra_options INTERFACE -fsanitize=undefined)
endif()
option(VELTRA_NATIVE "Optimise for the build machine's CPU" OFF)
if(VELTRA_NATIVE)
  target_compile_options(veltra_options INTERFACE -march=native)
endif()
# The fuzz build: every library gets libFuzzer's coverage hooks and the sanitizers; only the
# fuzz targets themselves link the fuzzer's main (-fsanitize=fuzzer, tests/fuzz).
if(VELTRA_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELTRA_BUILD_FUZZ needs clang (CXX=clang++)")
  endif()
  target_compile_options(veltra_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  target_link_options(veltra_options INTERFACE -fsanitize=address,undefined)
  # The usual switch of fuzz builds: checksums are not enforced (host/src/scene_io.cpp).
  target_compile_definitions(veltra_options INTERFACE FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
endif()
