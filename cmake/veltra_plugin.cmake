# veltra_add_plugin(name sources... [OUTPUT_DIRECTORY dir]): a host plug-in library. The host
# loads it with dlopen and looks up its four C exports (LibDescription, LibNumberClasses,
# LibClassDesc, LibVersion); a version script keeps every other symbol out of its dynamic symbol
# table, including the template and inline code of the standard library, which -fvisibility=hidden
# alone would still export. Output goes to build/plugins (or dir) without a lib prefix, so the
# host finds "veltrarend.so" and "veltramtl.so" by their names.
set(VELTRA_PLUGIN_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/plugin_exports.map)

function(veltra_add_plugin name)
  cmake_parse_arguments(PLUGIN "" "OUTPUT_DIRECTORY" "" ${ARGN})
  if(NOT PLUGIN_OUTPUT_DIRECTORY)
    set(PLUGIN_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins)
  endif()
  add_library(${name} SHARED ${PLUGIN_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${PLUGIN_OUTPUT_DIRECTORY}
    LINK_DEPENDS ${VELTRA_PLUGIN_EXPORTS_MAP})
  target_link_libraries(${name} PRIVATE hostsdk veltra_protocol veltra_warnings veltra_options)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL
    -Wl,--version-script=${VELTRA_PLUGIN_EXPORTS_MAP})
  # clang's sanitizer runtimes live in the executable, so a sanitized plug-in has undefined
  # runtime symbols until it is loaded.
  if(NOT VELTRA_BUILD_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# veltra_add_plugin_with_core(name): a plug-in whose code is built once as the static library
# <name>_core from every .cpp in the calling folder's subfolders (the unit tests link that core)
# and wrapped into the plug-in <name> with the four exports of plugin/exports.cpp.
function(veltra_add_plugin_with_core name)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/plugin/exports\\.cpp$")
  add_library(${name}_core STATIC ${sources})
  target_include_directories(${name}_core PUBLIC ${dir})
  target_link_libraries(${name}_core PUBLIC hostsdk veltra_protocol veltra_options PRIVATE veltra_warnings)
  set_target_properties(${name}_core PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  veltra_add_plugin(${name} ${dir}/plugin/exports.cpp)
  target_link_libraries(${name} PRIVATE ${name}_core)
endfunction()
