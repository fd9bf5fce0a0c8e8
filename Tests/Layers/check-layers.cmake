# Builds each layer probe (Tests/Layers/tests.cmake): every library's own header must compile,
# and every include of the next library's header from the one below must fail for want of the
# header, not for any other reason.
set(failures "")
foreach(target IN LISTS OWN)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(APPEND failures "${target} should compile:\n${out}\n")
  endif()
endforeach()
foreach(case IN LISTS UPWARD)
  string(REPLACE "=" ";" parts "${case}")
  list(GET parts 0 target)
  list(GET parts 1 header)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${header}")
  if(status EQUAL 0)
    string(APPEND failures "${target} compiled an include of ${header}, a header of a higher layer\n")
  elseif(NOT out MATCHES "${pattern}'?:? (No such file or directory|file not found)")
    string(APPEND failures "${target} failed, but not for want of ${header}:\n${out}\n")
  else()
    message(STATUS "${target}: ${header} is not on its include path")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
