# Runs clang-format in dry-run mode over the sources under ROOT; fails on the
# first file it would change. Build trees and generated tables are left out.
file(GLOB_RECURSE sources RELATIVE ${ROOT}
  ${ROOT}/*.c ${ROOT}/*.h ${ROOT}/*.cpp ${ROOT}/*.hpp)
list(FILTER sources EXCLUDE REGEX "^(build[^/]*|\\.git)/")
list(FILTER sources EXCLUDE REGEX "_tables\\.cpp$")
list(TRANSFORM sources PREPEND ${ROOT}/)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${sources}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "clang-format would change these sources:\n${err}")
endif()
