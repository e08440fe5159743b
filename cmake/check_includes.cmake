# Fails when a source file includes a project header its folder may not use.
# Run by the build (cmake -P) for each library of src/:
#   -DFOLDER=<the folder's path> -DSOURCE_ROOT=<src> -DALLOWED=<list>
#   -DSTAMP=<file written on success>
# ALLOWED names folders ("settings", "play/net") or single headers
# ("base/failure.h"); the folder's own headers are always allowed. Both
# forms of include count: "folder/x.h" and <folder/x.h> with a folder of
# src/. A folder's subfolders are libraries of their own: "play" may not
# use "play/net" unless it is allowed.

cmake_minimum_required(VERSION 3.20)

file(GLOB sources ${FOLDER}/*.cpp ${FOLDER}/*.h)
file(RELATIVE_PATH own ${SOURCE_ROOT} ${FOLDER})
file(GLOB entries RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/*)
set(projectFolders "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${SOURCE_ROOT}/${entry})
    list(APPEND projectFolders ${entry})
  endif()
endforeach()
set(faults "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]*" top "${header}")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<" AND NOT top IN_LIST projectFolders)
      continue()  # a system header
    endif()
    if(NOT header MATCHES "/")
      set(folder ${own})  # a header of the folder itself
    else()
      get_filename_component(folder ${header} DIRECTORY)
    endif()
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
