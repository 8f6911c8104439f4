# cmake -DMSCOMPRESS=<mscompress> -DSOURCE=<file> -DOUTPUT=<file> -P compress.cmake
#
# Compresses SOURCE into OUTPUT the way the Windows file compression tool did
# (SZDD). mscompress writes "<name>_" beside its input, so it works on a copy
# in a folder of its own.
get_filename_component(name "${SOURCE}" NAME)
set(work "${OUTPUT}.work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
file(COPY "${SOURCE}" DESTINATION "${work}")
execute_process(COMMAND "${MSCOMPRESS}" "${work}/${name}" RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS "${work}/${name}_")
  message(FATAL_ERROR "mscompress failed on ${SOURCE}")
endif()
file(RENAME "${work}/${name}_" "${OUTPUT}")
file(REMOVE_RECURSE "${work}")
