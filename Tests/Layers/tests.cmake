# The layers are enforced by the include path: for each library and the one right above it, a
# file compiled with the lower one's include path and links that includes a header of the higher
# one must fail to find it, and one that includes a header of the lower one must compile. The
# probes are object libraries outside `all`; the test builds them.
set(layer_order Lzfse Platform ${LUMIVANE_CORE_LIBRARIES})
set(layer_folders
  ${PROJECT_SOURCE_DIR}/Platform/Lzfse ${PROJECT_SOURCE_DIR}/Platform)
foreach(layer IN LISTS LUMIVANE_CORE_LAYERS)
  list(APPEND layer_folders ${PROJECT_SOURCE_DIR}/LumivaneCore/${layer})
endforeach()

set(probe_dir ${CMAKE_CURRENT_BINARY_DIR}/layer-probes)
set(upward_cases "")
set(same_layer_probes "")
list(LENGTH layer_order count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET layer_order ${i} library)
  list(GET layer_folders ${i} folder)
  get_filename_component(folder_name ${folder} NAME)
  file(GLOB headers ${folder}/*.hpp)
  list(SORT headers)
  list(GET headers 0 header)
  get_filename_component(header ${header} NAME)
  # A header of the library itself, through its own include path.
  file(WRITE ${probe_dir}/${library}Own.cpp "#include \"${folder_name}/${header}\"\n")
  add_library(LayerProbe${library}Own OBJECT EXCLUDE_FROM_ALL ${probe_dir}/${library}Own.cpp)
  target_link_libraries(LayerProbe${library}Own PRIVATE ${library})
  list(APPEND same_layer_probes LayerProbe${library}Own)
  if(i GREATER 0)
    # The same header from the library right below.
    math(EXPR below "${i} - 1")
    list(GET layer_order ${below} lower)
    file(WRITE ${probe_dir}/${lower}Upward.cpp "#include \"${folder_name}/${header}\"\n")
    add_library(LayerProbe${lower}Upward OBJECT EXCLUDE_FROM_ALL ${probe_dir}/${lower}Upward.cpp)
    target_link_libraries(LayerProbe${lower}Upward PRIVATE ${lower})
    list(APPEND upward_cases "LayerProbe${lower}Upward=${folder_name}/${header}")
  endif()
endforeach()

add_test(NAME LayersUpwardIncludeFails
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} "-DOWN=${same_layer_probes}"
          "-DUPWARD=${upward_cases}" -P ${CMAKE_CURRENT_LIST_DIR}/check-layers.cmake)
# It runs the build tool in the build folder, which no other test does at the same time.
set_tests_properties(LayersUpwardIncludeFails PROPERTIES LABELS build TIMEOUT 300
                     RESOURCE_LOCK build-folder)
