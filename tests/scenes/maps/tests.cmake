# --- Mirror and automatic reflect/refract maps -----------------------------------------------
# A flat-mirror floor shows what a raytraced mirror (the raytrace material with full reflection)
# shows at the same place, with the first hits rasterised or traced (renderMethod 5), with and
# without anti-aliasing (traced; with it, the mirror's edge pixels, part floor and part wall, take
# the map's colour at the pixel where a raytraced mirror averages its samples). Map filtering is off: a map lookup seen in a raytraced
# reflection is filtered over the reflected ray's footprint, in the mirror map over the
# pixel's, which softens the wall's checker edges differently.
set(MAPS ${SCENE_OUT}/maps)
foreach(variant "plain;0.004" "traced;0.004;--set;renderMethod=5" "traced_aa;0.06;--set;renderMethod=5;--set;antiAliasing=1")
  list(POP_FRONT variant name tolerance)
  veltra_scene_test(maps.mirror.${name}.raytraced SCENE maps/mirror_floor_raytraced.vscene
    ARGS -q --set filterMaps=0 ${variant} -o ${MAPS}.mirror.${name}/raytraced.png SETUP maps_mirror_${name})
  veltra_scene_test(maps.mirror.${name} SCENE maps/mirror_floor.vscene
    ARGS -q --set filterMaps=0 ${variant} -o ${MAPS}.mirror.${name}/map.png
    CHECKS "R(32,38)>0.6" "G(32,38)<0.4" "B(32,44)>0.25"
    SAME_AS ${MAPS}.mirror.${name}/raytraced.png TOLERANCE ${tolerance} CHANNELS R,G,B
    REQUIRES maps_mirror_${name})
endforeach()
# The map pre-pass shows its title while it renders.
veltra_scene_test(maps.mirror.title SCENE maps/mirror_floor.vscene
  ARGS --progress lines -o ${MAPS}.mirror.title/map.png ERR "Rendering Mirror Maps")
# Without autoReflectRefract the mirror is not built: the floor shows nothing.
veltra_scene_test(maps.auto_off SCENE maps/mirror_floor.vscene
  ARGS -q --set autoReflectRefract=0 -o ${MAPS}.auto_off/off.png
  CHECKS "max(R,16,34,47,46)<0.01" "max(B,16,34,47,46)<0.01")
# One iteration builds the mirror before the ball's cube (the ball in the mirror is black), a
# second shows the first iteration's cube in the mirror; the ball itself shows its cube.
veltra_scene_test(maps.iterations.one SCENE maps/ball_on_mirror.vscene
  ARGS -q -o ${MAPS}.iterations/one.png
  CHECKS "max(R,22,29,25,33)<0.01" "R(24,12)>0.3")
veltra_scene_test(maps.iterations.two SCENE maps/ball_on_mirror.vscene
  ARGS -q --set renderingIterations=2 -o ${MAPS}.iterations/two.png
  CHECKS "R(24,31)>0.5" "R(24,33)>0.3" "R(24,12)>0.3")
# The example scenes render.
veltra_scene_test(maps.example ARGS render ${EXAMPLES}/mirror-maps.vscene -q --size 96x72
  -o ${MAPS}.example/m.png CHECKS "mean(R,0,0,95,71)>0.2")
# The raytrace material's reflection map slot shows the flat mirror as the standard material's does.
veltra_scene_test(maps.mirror.raytrace_material_slot SCENE maps/mirror_floor_veltra.vscene
  ARGS -q --set filterMaps=0 -o ${MAPS}.mirror.raytrace_material_slot/map.png
  SAME_AS ${MAPS}.mirror.plain/raytraced.png TOLERANCE 0.004 CHANNELS R,G,B REQUIRES maps_mirror_plain)
# In a refraction slot the reflect/refract map shows the cube along the refracted direction: the
# wall through the ball; without automatic maps the ball shows nothing.
veltra_scene_test(maps.refraction SCENE maps/refracting_ball.vscene ARGS -q -o ${MAPS}.refraction/on.png
  CHECKS "R(24,20)>0.8" "B(24,20)<0.7" "B(24,14)>0.9")
veltra_scene_test(maps.refraction.off SCENE maps/refracting_ball.vscene
  ARGS -q --set autoReflectRefract=0 -o ${MAPS}.refraction/off.png CHECKS "max(R,20,12,28,20)<0.01")
# A field render renders each field's lines, but every map has all of its lines.
veltra_scene_test(maps.fields SCENE maps/ball_on_mirror.vscene
  ARGS -q --set renderingIterations=2 --fields odd -o ${MAPS}.fields/f.png
  CHECKS "R(24,30)>0.3" "R(24,31)>0.5" "R(24,32)>0.3")
# A saved scene keeps both maps: rendered from it, the frame is the same.
veltra_scene_test(maps.saved_scene.write SCENE maps/ball_on_mirror.vscene
  ARGS -q --set renderingIterations=2 -o ${MAPS}.saved_scene/a.png --save-scene ${MAPS}.saved_scene/s.vsb
  SETUP maps_saved_scene)
veltra_scene_test(maps.saved_scene.read ARGS render ${MAPS}.saved_scene/s.vsb -q -o ${MAPS}.saved_scene/b.png
  SAME_AS ${MAPS}.saved_scene/a.png REQUIRES maps_saved_scene)
# A map setting out of its range is refused, naming the field.
veltra_scene_test(maps.bad_size SCENE maps/bad_size.vscene ARGS -q -o ${MAPS}.bad_size/x.png CODE 1
  ERR "bad_size.vscene: /maps/mirror/size" ABSENT ${MAPS}.bad_size/x.png)
