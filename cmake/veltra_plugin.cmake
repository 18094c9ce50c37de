# veltra_add_plugin(name sources...): a host plug-in library. It is loaded with dlopen through its
# four C exports; every other symbol is hidden. Output goes to build/plugins without a lib prefix
# so the host finds "veltrarend.so" and "veltramtl.so" by their names.
function(veltra_add_plugin name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins)
  target_link_libraries(${name} PRIVATE hostsdk veltra_protocol veltra_warnings veltra_options)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
endfunction()
