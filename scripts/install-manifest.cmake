# Run last by `cmake --install`: keeps in the prefix the list of every file that this install and
# the earlier ones into the same prefix put there (share/lumivane/install-manifest.txt), which
# share/lumivane/uninstall reads. An uninstall then needs the prefix alone, whichever build
# folder or edition each install came from.
set(lumivane_folder "${CMAKE_INSTALL_PREFIX}/${LUMIVANE_DATADIR}/lumivane")
set(lumivane_manifest "$ENV{DESTDIR}${lumivane_folder}/install-manifest.txt")
set(lumivane_files "")
string(LENGTH "$ENV{DESTDIR}" lumivane_destdir_length)
foreach(path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  # A staged install records its files under DESTDIR; the list names where they will be.
  if(lumivane_destdir_length GREATER 0)
    string(FIND "${path}" "$ENV{DESTDIR}" at)
    if(at EQUAL 0)
      string(SUBSTRING "${path}" ${lumivane_destdir_length} -1 path)
    endif()
  endif()
  list(APPEND lumivane_files "${path}")
endforeach()
if(EXISTS "${lumivane_manifest}")
  file(STRINGS "${lumivane_manifest}" lumivane_earlier)
  list(APPEND lumivane_files ${lumivane_earlier})
endif()
list(REMOVE_DUPLICATES lumivane_files)
list(SORT lumivane_files)
string(REPLACE ";" "\n" lumivane_text "${lumivane_files}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${lumivane_folder}")
file(WRITE "${lumivane_manifest}" "${lumivane_text}\n")
message(STATUS "Manifest: ${lumivane_manifest} (${lumivane_folder}/uninstall removes what it lists)")
