# Real peers that are not GoogleTest suites. Each is labelled "peers".
if(NOT LUMIVANE_BUILD_PEER_TESTS)
  return()
endif()
find_program(LUMIVANE_NODE node)
if(LUMIVANE_NODE AND TARGET lumivane)
  # The MCP SDK's own client (installed by scripts/setup from the pinned lock file) drives `lumivane mcp`.
  add_test(NAME McpSdkClientPeer
    COMMAND ${LUMIVANE_NODE} ${CMAKE_CURRENT_LIST_DIR}/mcp-client/list-tools.test.mjs
            $<TARGET_FILE:lumivane> ${CMAKE_CURRENT_LIST_DIR}/../Fixtures/mcp/tools-list-reply.json
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/mcp-client)
  set_tests_properties(McpSdkClientPeer PROPERTIES LABELS peers TIMEOUT 120 ENVIRONMENT "${LUMIVANE_TEST_ENVIRONMENT}")
  # A capture session from the fake log program, put in place of lumivane-log.
  add_test(NAME McpSdkCaptureSessionPeer
    COMMAND ${LUMIVANE_NODE} ${CMAKE_CURRENT_LIST_DIR}/mcp-client/capture.test.mjs
            $<TARGET_FILE:lumivane> ${CMAKE_CURRENT_LIST_DIR}/../Fakes/log-source
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/mcp-client)
  set_tests_properties(McpSdkCaptureSessionPeer PROPERTIES LABELS peers TIMEOUT 120 ENVIRONMENT "${LUMIVANE_TEST_ENVIRONMENT}")
  # Hostile and careless input: long and cancelled loads, files that never end, mistyped
  # arguments, oversized queries under a memory limit, and the store gone at every ending.
  add_test(NAME McpSdkHostileInputPeer
    COMMAND ${LUMIVANE_NODE} ${CMAKE_CURRENT_LIST_DIR}/mcp-client/hostile.test.mjs $<TARGET_FILE:lumivane>
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/mcp-client)
  set_tests_properties(McpSdkHostileInputPeer PROPERTIES LABELS peers TIMEOUT 240 ENVIRONMENT "${LUMIVANE_TEST_ENVIRONMENT}")
  # A load cut short: capture_status and search_logs say that the index holds part of a file.
  add_test(NAME McpSdkPartialLoadPeer
    COMMAND ${LUMIVANE_NODE} ${CMAKE_CURRENT_LIST_DIR}/mcp-client/partial-load.test.mjs $<TARGET_FILE:lumivane>
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/mcp-client)
  set_tests_properties(McpSdkPartialLoadPeer PROPERTIES LABELS peers TIMEOUT 120 ENVIRONMENT "${LUMIVANE_TEST_ENVIRONMENT}")
elseif(NOT LUMIVANE_NODE AND TARGET lumivane)
  # Still listed, and reported as skipped with the reason, so a missing node is seen.
  message(WARNING "node not found: the MCP client peer tests will report themselves skipped (scripts/setup installs it)")
  foreach(name IN ITEMS McpSdkClientPeer McpSdkCaptureSessionPeer McpSdkHostileInputPeer McpSdkPartialLoadPeer)
    add_test(NAME ${name} COMMAND sh -c "echo 'skipped: node is not installed (scripts/setup installs it)'; exit 77")
    set_tests_properties(${name} PROPERTIES LABELS peers SKIP_RETURN_CODE 77)
  endforeach()
endif()
