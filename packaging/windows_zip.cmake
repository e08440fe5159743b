# Makes NAME.zip in OUT for Windows players: a folder NAME with the program
# stripped, README.txt and LICENSE.txt with CR LF line ends, and the example
# game directory as doom12\.
#
#   cmake -DPROGRAM=... -DSTRIP=... -DSOURCE=... -DVERSION=... -DNAME=... -DOUT=...
#         -P packaging/windows_zip.cmake
set(dir ${OUT}/${NAME})
file(REMOVE_RECURSE ${dir} ${OUT}/${NAME}.zip)
file(MAKE_DIRECTORY ${dir}/doom12)
execute_process(COMMAND ${STRIP} -o ${dir}/kaltstartbord.exe ${PROGRAM} COMMAND_ERROR_IS_FATAL ANY)

function(write_crlf from to)
  file(READ ${from} text)
  string(CONFIGURE "${text}" text @ONLY)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()
write_crlf(${SOURCE}/packaging/windows/README.txt ${dir}/README.txt)
write_crlf(${SOURCE}/packaging/copyright ${dir}/LICENSE.txt)

file(GLOB examples LIST_DIRECTORIES false ${SOURCE}/examples/doom12/*)
foreach(example IN LISTS examples)
  get_filename_component(name ${example} NAME)
  if(NOT name STREQUAL "DSTART.BAT")
    file(COPY ${example} DESTINATION ${dir}/doom12)
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${NAME}.zip --format=zip ${NAME}
  WORKING_DIRECTORY ${OUT} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "${OUT}/${NAME}.zip")
