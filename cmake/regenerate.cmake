# The generated sources, each call of the table generator with the files it
# makes: `cmake --build build --target regenerate` writes them all, and the
# tables tests check every one (tests/jisx0213/). Both come from this list.
set(QOR_GENERATOR ${PROJECT_SOURCE_DIR}/tools/gen_x0213_tables.py)
set(QOR_GENERATOR_CALLS tables structure forms)
# @MODE@ is output or check.
set(QOR_GENERATOR_tables --@MODE@ jisx0213/x0213_tables.cpp --reverse jisx0213/x0213_reverse.cpp
  --flat-sjis jisx0213/x0213_flat_sjis.cpp --flat-euc jisx0213/x0213_flat_euc.cpp
  --marks jisx0213/x0213_marks.h
  --facts jisx0213/x0213_facts.h --facts-py jisx0213/x0213_facts.py
  --pair-units kernels/sjis_utf16/pair_units.cpp
  --euc-pair-units kernels/euc_utf16/pair_units.cpp)
set(QOR_GENERATOR_structure --@MODE@-structure jisx0213/sjis_code_structure.h)
set(QOR_GENERATOR_forms --@MODE@-forms jisx0213/euc_iso2022jp_structure.h)

# qor_generator_args(<variable> <call> <output|check>)
function(qor_generator_args variable call mode)
  string(REPLACE "@MODE@" ${mode} args "${QOR_GENERATOR_${call}}")
  set(${variable} ${args} PARENT_SCOPE)
endfunction()

if(Python3_Interpreter_FOUND)
  set(qor_regenerate_commands)
  foreach(call IN LISTS QOR_GENERATOR_CALLS)
    qor_generator_args(args ${call} output)
    list(APPEND qor_regenerate_commands COMMAND ${Python3_EXECUTABLE} ${QOR_GENERATOR} ${args})
  endforeach()
  add_custom_target(regenerate ${qor_regenerate_commands}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Regenerating the JIS X 0213 tables and code-structure headers in jisx0213/"
    VERBATIM)
endif()
