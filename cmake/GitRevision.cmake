# cmake -DSOURCE=<tree> -DOUTPUT=<header> -DVERSION=<x.y.z> -P GitRevision.cmake
#
# Writes a header naming the version and the git revision the tree is at ("-dirty" when it has
# changes not committed), or "unknown" outside a git checkout. Run at every build; the header is
# only rewritten when its text changes, so a build that changes nothing recompiles nothing.
find_package(Git QUIET)
set(revision unknown)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} describe --always --dirty --abbrev=12
                  OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc
                  ERROR_QUIET)
  if(rc EQUAL 0 AND out)
    set(revision ${out})
  endif()
endif()
set(text "#pragma once\n#define GAUGEBENCH_VERSION \"${VERSION}\"\n#define GAUGEBENCH_REVISION \"${revision}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
