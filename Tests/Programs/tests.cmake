# Small programs that suites start as children of their own.
add_executable(children-signal-program ${CMAKE_CURRENT_LIST_DIR}/ChildrenSignalProgram.cpp)
target_link_libraries(children-signal-program PRIVATE LumivaneCore)
set_target_properties(children-signal-program PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(TARGET CaptureChildrenTest)
  add_dependencies(CaptureChildrenTest children-signal-program)
endif()
