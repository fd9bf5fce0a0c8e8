# Small programs that suites start as children of their own.
add_executable(children-signal-program ${CMAKE_CURRENT_LIST_DIR}/ChildrenSignalProgram.cpp)
target_link_libraries(children-signal-program PRIVATE LumivaneCore)
set_target_properties(children-signal-program PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(LUMIVANE_TEST_TARGET_CaptureChildrenTest)
  add_dependencies(${LUMIVANE_TEST_TARGET_CaptureChildrenTest} children-signal-program)
endif()

# The statistics client's two runs around a kill, for TallyhawkClientTest.
add_executable(tallyhawk-crash-program ${CMAKE_CURRENT_LIST_DIR}/TallyhawkCrashProgram.cpp)
target_link_libraries(tallyhawk-crash-program PRIVATE Tallyhawk)
set_target_properties(tallyhawk-crash-program PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(LUMIVANE_TEST_TARGET_TallyhawkClientTest)
  add_dependencies(${LUMIVANE_TEST_TARGET_TallyhawkClientTest} tallyhawk-crash-program)
endif()

# An instance listener (or a viewer asking one) run inside a namespaced host, for InstanceListenerPeerTest.
if(LUMIVANE_TEST_TARGET_InstanceListenerPeerTest)
  add_executable(instance-listener-program ${CMAKE_CURRENT_LIST_DIR}/InstanceListenerProgram.cpp)
  target_link_libraries(instance-listener-program PRIVATE LumivaneCore)
  set_target_properties(instance-listener-program PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(${LUMIVANE_TEST_TARGET_InstanceListenerPeerTest} instance-listener-program)
endif()

# The app's start-up suite leaves a ledger behind with it, as a crashed launch would.
if(LUMIVANE_TEST_TARGET_AppStartupTest)
  add_dependencies(${LUMIVANE_TEST_TARGET_AppStartupTest} children-signal-program)
endif()
