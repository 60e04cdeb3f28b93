# cmake -DGROFF=<groff> -DDIR=<folder of man pages> -P CheckManPages.cmake
# Renders every page in DIR (files named NAME.SECTION) as man does, with all
# of groff's warnings on, and fails when a page gives any warning or error:
# a page that renders with warnings shows garbled text to its reader.
file(GLOB pages "${DIR}/*.[1-9]")
if(NOT pages)
  message(FATAL_ERROR "no man pages in ${DIR}")
endif()
set(failed "")
foreach(page IN LISTS pages)
  execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z "${page}"
                  RESULT_VARIABLE status ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    get_filename_component(name "${page}" NAME)
    string(APPEND failed "${name}: ${warnings}\n")
  endif()
endforeach()
if(NOT failed STREQUAL "")
  message(FATAL_ERROR "man pages with warnings:\n${failed}")
endif()
list(LENGTH pages count)
message(STATUS "${count} man pages render without warnings")
