# Run by `cmake --install`: writes the desktop entry for the prefix given then (its Exec names
# the installed program, so the launcher finds it whether or not bin/ is on PATH), installs it,
# and rebuilds the prefix's MIME database and desktop database (mimeinfo.cache, which file
# managers read to offer the app for .dlt and .logcat files), so that both take effect at once.
# A staged install (DESTDIR) leaves the databases to the package manager.
set(LUMIVANE_APP_EXEC "${CMAKE_INSTALL_PREFIX}/${LUMIVANE_BINDIR}/lumivane-app")
# Exec would need quoting for these, and TryExec cannot be quoted at all.
foreach(character " " "\"" "'" "\\" "$" "`" "%")
  string(FIND "${LUMIVANE_APP_EXEC}" "${character}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "The desktop entry cannot name ${LUMIVANE_APP_EXEC}: choose a prefix without "
                        "spaces, quotes, \\, $, ` or %.")
  endif()
endforeach()
configure_file("${LUMIVANE_ENTRY_TEMPLATE}" "${LUMIVANE_ENTRY_FILE}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${LUMIVANE_DATADIR}/applications" TYPE FILE
     FILES "${LUMIVANE_ENTRY_FILE}")

find_program(LUMIVANE_UPDATE_MIME update-mime-database)
if(LUMIVANE_UPDATE_MIME AND "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND "${LUMIVANE_UPDATE_MIME}" "${CMAKE_INSTALL_PREFIX}/${LUMIVANE_DATADIR}/mime"
                  RESULT_VARIABLE mime_result)
  if(NOT mime_result EQUAL 0)
    message(WARNING "update-mime-database failed (${mime_result}): .dlt and .logcat files may not be recognised")
  endif()
endif()

find_program(LUMIVANE_UPDATE_DESKTOP update-desktop-database)
if(LUMIVANE_UPDATE_DESKTOP AND "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND "${LUMIVANE_UPDATE_DESKTOP}" "${CMAKE_INSTALL_PREFIX}/${LUMIVANE_DATADIR}/applications"
                  RESULT_VARIABLE desktop_result)
  if(NOT desktop_result EQUAL 0)
    message(WARNING "update-desktop-database failed (${desktop_result}): the file manager may not offer Lumivane "
                    "for .dlt and .logcat files")
  endif()
endif()
