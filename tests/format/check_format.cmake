# Runs clang-format in dry-run mode over the C and C++ sources under ROOT;
# fails on the first file it would change. The sources are those git tracks,
# so a build folder of any name inside the tree is left out; outside a git
# checkout (a source archive), every source but those of a folder holding a
# CMakeCache.txt (a build tree). Generated tables are left out.
set(sources)
find_program(GIT NAMES git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${ROOT} ls-files -- *.c *.h *.cpp *.hpp
    RESULT_VARIABLE git_failed OUTPUT_VARIABLE tracked ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(GIT AND NOT git_failed)
  string(REPLACE "\n" ";" sources "${tracked}")
else()
  file(GLOB_RECURSE sources RELATIVE ${ROOT}
    ${ROOT}/*.c ${ROOT}/*.h ${ROOT}/*.cpp ${ROOT}/*.hpp)
  file(GLOB_RECURSE caches RELATIVE ${ROOT} ${ROOT}/*/CMakeCache.txt)
  foreach(cache IN LISTS caches)
    get_filename_component(tree ${cache} DIRECTORY)
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" tree "${tree}")
    list(FILTER sources EXCLUDE REGEX "^${tree}/")
  endforeach()
endif()
list(FILTER sources EXCLUDE REGEX "_tables\\.cpp$")
list(TRANSFORM sources PREPEND ${ROOT}/)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${sources}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "clang-format would change these sources:\n${err}")
endif()
