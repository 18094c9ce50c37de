# glTF imports: the camera's vertical field of view and image shape, double-sided materials, and
# files that are refused (exit 1, a message naming the file and the place) instead of crashing.
# Coverage is read from the alpha channel of an EXR (PNGs are opaque unless asked otherwise).
# The fixtures are written by gltf/make_fixtures.py; the deep node chains are written here.
set(G ${SCENE_OUT}/gltf)

# A quad 5 units tall 10 units in front of a camera whose yfov shows 10 units up and down there
# (an orthographic camera with ymag 5 shows the same): it fills the middle half of the lines,
# rows H/4 .. 3H/4 - 1, whatever the image's width, and whether or not the camera gives an
# aspectRatio of its own.
foreach(case camera:64x48 camera:96x48 camera:48x48 camera:64x96 camera_aspect:64x48 camera_aspect:32x48
             camera_ortho:96x48 camera_ortho:48x48)
  string(REPLACE ":" ";" c ${case})
  list(GET c 0 file)
  list(GET c 1 size)
  string(REPLACE "x" ";" wh ${size})
  list(GET wh 0 w)
  list(GET wh 1 h)
  math(EXPR x "${w} / 2")
  math(EXPR top "${h} / 4")
  math(EXPR bottom "${h} * 3 / 4 - 1")
  math(EXPR above "${top} - 1")
  math(EXPR below "${bottom} + 1")
  veltra_scene_test(gltf.vertical_fov.${file}.${size} SCENE gltf/${file}.gltf
    ARGS -q --size ${size} -o ${G}.vertical_fov.${file}.${size}/v.exr
    CHECKS "A(${x},${top})=1" "A(${x},${bottom})=1" "A(${x},${above})=0" "A(${x},${below})=0")
endforeach()
# Without --size, the camera's shape (aspectRatio 2, or xmag 10 : ymag 5) makes the default
# 640-pixel wide image 320 lines high; the quad fills lines 80..239.
foreach(file camera_aspect camera_ortho)
  veltra_scene_test(gltf.default_height.${file} SCENE gltf/${file}.gltf ARGS -q -o ${G}.default_height.${file}/h.exr
    CHECKS "A(320,80)=1" "A(320,239)=1" "A(320,79)=0" "A(320,240)=0" "A(639,319)=0")
endforeach()

# Two quads turned away from the camera: the double-sided one (left) is seen, the single-sided
# one (right) is culled, though both are primitives of one mesh.
veltra_scene_test(gltf.double_sided SCENE gltf/double_sided.gltf ARGS -q --size 64x48 -o ${G}.double_sided/d.exr
  CHECKS "min(A,14,16,26,32)=1" "max(A,38,0,63,47)=0")

# Refused files: exit 1, the file and the place named, no image written.
set(refused
  "required_unknown|/extensionsRequired/1: the file requires the extension EXT_veltra_unknown_thing, which Veltra does not support"
  "no_meshes|the file has nothing to render: it has no meshes"
  "lines_only|the file has nothing to render: no node of its scene shows a mesh with triangles"
  "nan_position|/accessors/0: element 1 holds a value that is not a finite number"
  "inf_position|/accessors/0: element 3 holds a value that is not a finite number"
  "accessor_offset_wrap|/accessors/0: its 4 elements run past the end of buffer view 0"
  "accessor_count_wrap|/accessors/0: its 9223372036854775809 elements run past the end of buffer view 0"
  "index_count_wrap|/accessors/1: its 4611686018427387904 elements run past the end of buffer view 1"
  "view_offset_wrap|/bufferViews/0: its 48 bytes at offset 18446744073709551600 run past the end of buffer 0 \\(60 bytes\\)"
  "view_past_buffer|/bufferViews/0: its 4096 bytes at offset 0 run past the end of buffer 0 \\(60 bytes\\)"
  "image_past_buffer|/bufferViews/2: its 1073741824 bytes at offset 8 run past the end of buffer 0 \\(60 bytes\\)")
foreach(r IN LISTS refused)
  string(FIND "${r}" "|" bar)
  string(SUBSTRING "${r}" 0 ${bar} file)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${r}" ${bar} -1 message)
  veltra_scene_test(gltf.refused.${file} SCENE gltf/${file}.gltf ARGS -q -o ${G}.refused.${file}/r.png CODE 1
    ERR "^veltra: [^\n]*gltf/${file}\\.gltf: ${message}\n$" ABSENT ${G}.refused.${file}/r.png)
endforeach()

# Node chains: DEPTH nested nodes, the innermost showing the quad of camera.gltf (CYCLE: the
# innermost names the outermost as its child instead).
function(gltf_chain name depth cycle)
  file(READ ${SCENE_DIR}/gltf/camera.gltf doc)
  math(EXPR last "${depth} - 1")
  set(nodes "")
  foreach(i RANGE 1 ${last})
    string(APPEND nodes "{\"children\":[${i}]},")
  endforeach()
  if(cycle)
    string(APPEND nodes "{\"children\":[0]},")
  else()
    string(APPEND nodes "{\"mesh\":0},")
  endif()
  string(APPEND nodes "{\"camera\":0}")
  string(JSON doc SET "${doc}" nodes "[${nodes}]")
  string(JSON doc SET "${doc}" scenes 0 nodes "[0, ${depth}]")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/gltf/${name}.gltf "${doc}")
endfunction()
gltf_chain(chain_1000 1000 OFF)
gltf_chain(chain_20000 20000 OFF)
gltf_chain(cycle_20000 20000 ON)
veltra_scene_test(gltf.deep.1000 ARGS render ${CMAKE_CURRENT_BINARY_DIR}/gltf/chain_1000.gltf -q --size 64x48
  -o ${G}.deep.1000/d.exr CHECKS "A(32,12)=1" "A(32,11)=0")
foreach(name chain_20000 cycle_20000)
  veltra_scene_test(gltf.deep.${name} ARGS render ${CMAKE_CURRENT_BINARY_DIR}/gltf/${name}.gltf -q -o ${G}.deep.${name}/d.png
    CODE 1 ERR "^veltra: [^\n]*/${name}\\.gltf: /nodes/1000: the node hierarchy is more than 1000 levels deep\n$")
endforeach()
