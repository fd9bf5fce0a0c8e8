# The layers are enforced by the include path: for each library and the one right above it, a
# file compiled with the lower one's include path and links that includes a header of the higher
# one must fail to find it, and one that includes a header of the lower one must compile. The
# probes are object libraries outside `all`; the test builds them.
#
# The chain, bottom up: Lzfse, Platform's pure helpers (PlatformBase) and its services (Platform),
# the core's layers, then the app's layers. A library's probe header is the first of its folder's
# headers; for the two Platform libraries, the first of the headers each one adds.
set(layer_order "")
set(layer_headers "")
function(lumivane_layer_probe library header)
  set(layer_order ${layer_order} ${library} PARENT_SCOPE)
  set(layer_headers ${layer_headers} ${header} PARENT_SCOPE)
endfunction()
function(lumivane_folder_probe library folder)
  get_filename_component(name ${folder} NAME)
  file(GLOB headers ${folder}/*.hpp)
  list(SORT headers)
  list(GET headers 0 header)
  get_filename_component(header ${header} NAME)
  set(layer_order ${layer_order} ${library} PARENT_SCOPE)
  set(layer_headers ${layer_headers} ${name}/${header} PARENT_SCOPE)
endfunction()

lumivane_folder_probe(Lzfse ${PROJECT_SOURCE_DIR}/Platform/Lzfse)
set(base_headers ${LUMIVANE_PLATFORM_BASE})
list(SORT base_headers)
list(GET base_headers 0 base_header)
lumivane_layer_probe(PlatformBase Platform/${base_header}.hpp)
file(GLOB platform_headers ${PROJECT_SOURCE_DIR}/Platform/*.hpp)
list(SORT platform_headers)
foreach(header IN LISTS platform_headers)
  get_filename_component(type ${header} NAME_WE)
  if(NOT type IN_LIST LUMIVANE_PLATFORM_BASE)
    lumivane_layer_probe(Platform Platform/${type}.hpp)
    break()
  endif()
endforeach()
foreach(layer library IN ZIP_LISTS LUMIVANE_CORE_LAYERS LUMIVANE_CORE_LIBRARIES)
  lumivane_folder_probe(${library} ${PROJECT_SOURCE_DIR}/LumivaneCore/${layer})
endforeach()
if(TARGET LumivaneApp)
  foreach(layer library IN ZIP_LISTS LUMIVANE_APP_LAYERS LUMIVANE_APP_LIBRARIES)
    lumivane_folder_probe(${library} ${PROJECT_SOURCE_DIR}/Lumivane/${layer})
  endforeach()
endif()

set(probe_dir ${CMAKE_CURRENT_BINARY_DIR}/layer-probes)
set(upward_cases "")
set(same_layer_probes "")
list(LENGTH layer_order count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET layer_order ${i} library)
  list(GET layer_headers ${i} header)
  # A header of the library itself, through its own include path.
  file(WRITE ${probe_dir}/${library}Own.cpp "#include \"${header}\"\n")
  add_library(LayerProbe${library}Own OBJECT EXCLUDE_FROM_ALL ${probe_dir}/${library}Own.cpp)
  target_link_libraries(LayerProbe${library}Own PRIVATE ${library})
  list(APPEND same_layer_probes LayerProbe${library}Own)
  if(i GREATER 0)
    # The same header from the library right below.
    math(EXPR below "${i} - 1")
    list(GET layer_order ${below} lower)
    file(WRITE ${probe_dir}/${lower}Upward.cpp "#include \"${header}\"\n")
    add_library(LayerProbe${lower}Upward OBJECT EXCLUDE_FROM_ALL ${probe_dir}/${lower}Upward.cpp)
    target_link_libraries(LayerProbe${lower}Upward PRIVATE ${lower})
    list(APPEND upward_cases "LayerProbe${lower}Upward=${header}")
  endif()
endforeach()

add_test(NAME LayersUpwardIncludeFails
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} "-DOWN=${same_layer_probes}"
          "-DUPWARD=${upward_cases}" -P ${CMAKE_CURRENT_LIST_DIR}/check-layers.cmake)
# It runs the build tool in the build folder, which no other test does at the same time.
set_tests_properties(LayersUpwardIncludeFails PROPERTIES LABELS build TIMEOUT 600
                     RESOURCE_LOCK build-folder)
