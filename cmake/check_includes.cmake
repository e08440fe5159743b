# Fails when a source file includes a project header its folder may not use.
# Run by the build (cmake -P) for each library of src/:
#   -DFOLDER=<the folder's path> -DALLOWED=<list> -DSTAMP=<file written on success>
# ALLOWED names folders ("settings") or single headers ("settings/failure.h");
# the folder's own headers are always allowed.

cmake_minimum_required(VERSION 3.20)

file(GLOB sources ${FOLDER}/*.cpp ${FOLDER}/*.h)
get_filename_component(own ${FOLDER} NAME)
set(faults "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    string(REGEX REPLACE "/.*" "" folder "${header}")
    if(folder STREQUAL own OR folder IN_LIST ALLOWED OR header IN_LIST ALLOWED)
      continue()
    endif()
    string(APPEND faults "\n  ${source}: \"${header}\"")
  endforeach()
endforeach()
if(faults)
  string(REPLACE ";" ", " allowed "${own} ${ALLOWED}")
  message(FATAL_ERROR "src/${own} may include only from ${allowed}, yet:${faults}")
endif()
file(TOUCH ${STAMP})
