# qbxflash's folders as layers: one static library per folder, compiled
# with an include path that holds only the folder itself and the folders it
# may use, so that an include of any other folder does not build. The path
# is a directory of links to those folders, made at configure time.
set(QBX_LAYER_ROOT ${PROJECT_BINARY_DIR}/layers)

# qbx_layer(FOLDER SEES folders... LINKS folders...): SEES are the folders
# whose headers FOLDER's sources and headers may include, LINKS the layers
# whose code it calls.
function(qbx_layer folder)
  cmake_parse_arguments(LAYER "" "" "SEES;LINKS" ${ARGN})
  set(view ${QBX_LAYER_ROOT}/${folder})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(seen ${folder} ${LAYER_SEES})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${seen} ${view}/${seen} SYMBOLIC)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/app/main\\.cpp$")
  add_library(qbx_${folder} STATIC ${sources})
  target_include_directories(qbx_${folder} PRIVATE ${view})
  set(links)
  foreach(linked ${LAYER_LINKS})
    list(APPEND links qbx_${linked})
  endforeach()
  target_link_libraries(qbx_${folder} PUBLIC ${links})
  set_property(GLOBAL APPEND PROPERTY QBX_LAYERS qbx_${folder})
  set_property(GLOBAL PROPERTY QBX_LAYER_VIEW_${folder} ${view})
endfunction()

# A source that must not build in FOLDER's layer, and one that must: the
# test builds both, so the refusal is shown to come from the include alone.
function(qbx_layer_probe name folder refused accepted)
  get_property(view GLOBAL PROPERTY QBX_LAYER_VIEW_${folder})
  foreach(kind refused accepted)
    add_library(layer_probe_${name}_${kind} OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/${${kind}})
    target_include_directories(layer_probe_${name}_${kind} PRIVATE ${view})
    add_test(NAME layering_${name}_${kind}
             COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target layer_probe_${name}_${kind})
  endforeach()
  set_tests_properties(layering_${name}_refused PROPERTIES WILL_FAIL TRUE)
  # Not for clang-tidy, which would find the refused include missing.
  set_target_properties(layer_probe_${name}_refused PROPERTIES EXPORT_COMPILE_COMMANDS OFF)
  # Builds in one tree go one at a time.
  set_tests_properties(layering_${name}_refused layering_${name}_accepted PROPERTIES RESOURCE_LOCK build_tree)
endfunction()
