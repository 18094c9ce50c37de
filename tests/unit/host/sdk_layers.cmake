# The host's core (host/src, host/include/host) stands on the SDK headers alone: it includes no
# source or header of the built-in plug-ins (host/plugins, host/include/host/builtin), which
# register what the core needs to know of them.
#   cmake -DHOST=<source>/host -P sdk_layers.cmake
file(GLOB core ${HOST}/src/*.cpp ${HOST}/src/*.h ${HOST}/include/host/*.h)
set(faults "")
foreach(f ${core})
  file(STRINGS ${f} includes REGEX "^#include \"")
  foreach(line ${includes})
    if(line MATCHES "plugins/|host/builtin/")
      file(RELATIVE_PATH rel ${HOST} ${f})
      string(APPEND faults "  ${rel}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "the host's core includes the built-in plug-ins:\n${faults}")
endif()
