# `cmake --install` into a temporary prefix, and the installed programs run from there.
if(TARGET lumivane AND TARGET lumivane-app AND NOT LUMIVANE_SANITIZE)
  add_test(NAME InstallLayout
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install-layout.test.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_LIST_DIR}/../Fixtures/dlt/daemon-capture.dlt)
  set_tests_properties(InstallLayout PROPERTIES LABELS install TIMEOUT 120 SKIP_RETURN_CODE 77
                       ENVIRONMENT "${LUMIVANE_TEST_ENVIRONMENT}")
endif()
