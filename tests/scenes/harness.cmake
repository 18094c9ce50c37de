# The scene-test harness: renders small scenes through the real plug-ins by running the veltra
# command, then reads the written image back with veltra_imgtool (colour and every G-buffer
# channel) and checks it. README.md in this folder shows how to add a test.
#
# veltra_scene_test(<name>
#   [ARGS arg...]            veltra's arguments (after "render" when SCENE is given)
#   [SCENE file]             the scene to render (relative to tests/scenes)
#   [CODE n]                 expected exit code (default 0)
#   [OUT regex] [ERR regex] [NOT_ERR regex]   standard output / error must (not) match
#   [FILES file...] [ABSENT file...]          files that must exist / must not exist afterwards
#   [IMAGE file]             the image to check (default: the -o file when ARGS has one)
#   [HAS channel...]         channels the image must hold (Z, N.X, NodeID, ...)
#   [CHECKS expr...]         veltra_imgtool check expressions ("R(3,4)=0.5~0.01", "max(A)=0")
#   [SAME_AS file] [TOLERANCE t] [CHANNELS a,b]  the image must equal another within t
#   [META key=regex...]      the image's metadata (veltra_imgtool meta) must hold each key, its
#                            value matching the regex
#   [ENV VAR=value...]       environment of the run
#   [WORKDIR dir]            the directory veltra runs in (default: the build's scene folder)
#   [SETUP fixture] [REQUIRES fixture]        order tests that share files (CTest fixtures)
#   [LABELS label...])
# Every test gets the label "scene". Output goes to ${SCENE_OUT}/<name>/ (cleaned first when
# the test sets no REQUIRES); use ${SCENE_OUT} in paths.
set(RUN_CLI ${CMAKE_CURRENT_LIST_DIR}/run_cli.cmake)
set(SCENE_OUT ${CMAKE_CURRENT_BINARY_DIR}/out)
set(SCENE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(veltra_scene_test name)
  cmake_parse_arguments(T "" "SCENE;CODE;OUT;ERR;NOT_ERR;IMAGE;SAME_AS;TOLERANCE;CHANNELS;SETUP;REQUIRES;CLEAN;WORKDIR"
                        "ARGS;FILES;ABSENT;HAS;CHECKS;META;ENV;LABELS" ${ARGN})
  if(NOT DEFINED T_CODE)
    set(T_CODE 0)
  endif()
  set(args ${T_ARGS})
  if(T_SCENE)
    set(args render ${SCENE_DIR}/${T_SCENE} ${args})
  endif()
  if(NOT T_IMAGE)
    list(FIND args -o at)
    if(at GREATER -1)
      math(EXPR at "${at} + 1")
      list(GET args ${at} T_IMAGE)
    endif()
  endif()
  if(NOT T_WORKDIR)
    set(T_WORKDIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  list(JOIN args "|" args)
  set(defs -DVELTRA=$<TARGET_FILE:veltra> -DIMGTOOL=$<TARGET_FILE:veltra_imgtool> -DARGS=${args} -DCODE=${T_CODE}
           -DWORKDIR=${T_WORKDIR})
  foreach(opt OUT ERR NOT_ERR IMAGE SAME_AS TOLERANCE CHANNELS)
    if(DEFINED T_${opt})
      list(APPEND defs "-D${opt}=${T_${opt}}")
    endif()
  endforeach()
  foreach(opt FILES ABSENT HAS CHECKS META ENV)
    if(T_${opt})
      list(JOIN T_${opt} "|" joined)
      list(APPEND defs "-D${opt}=${joined}")
    endif()
  endforeach()
  if(T_CLEAN)
    list(APPEND defs "-DCLEAN=${T_CLEAN}")
  elseif(NOT T_REQUIRES)
    list(APPEND defs "-DCLEAN=${SCENE_OUT}/${name}")
  endif()
  add_test(NAME scene.${name} COMMAND ${CMAKE_COMMAND} ${defs} -P ${RUN_CLI})
  set_tests_properties(scene.${name} PROPERTIES LABELS "scene;${T_LABELS}")
  if(T_SETUP)
    set_tests_properties(scene.${name} PROPERTIES FIXTURES_SETUP ${T_SETUP})
  endif()
  if(T_REQUIRES)
    set_tests_properties(scene.${name} PROPERTIES FIXTURES_REQUIRED ${T_REQUIRES})
  endif()
endfunction()
