# Tests of the modules to EUC-JIS-2004 and to ISO-2022-JP-2004 (the test
# program of each UTF-16 module lies in tests/codecs/euc and
# tests/codecs/iso2022jp), and the oracle scripts that drive both modules over
# every code point. The UTF-8 modules: one program each on the same source.
foreach(form eucjis2004 iso2022jp2004)
  add_executable(utf8_${form}_encoder_tests jis_utf8_test.cpp)
  target_link_libraries(utf8_${form}_encoder_tests PRIVATE qor_unit_utf8_${form}
    GTest::gtest_main)
  gtest_discover_tests(utf8_${form}_encoder_tests TEST_PREFIX jis_encoders.utf8_${form}.
    PROPERTIES LABELS unit)
endforeach()

foreach(module UTF-16_TO_EUC-JIS-2004 UTF-16_TO_ISO-2022-JP-2004 UTF-8_TO_EUC-JIS-2004
               UTF-8_TO_ISO-2022-JP-2004)
  # Each module exports exactly the entry points of the family's interface.
  add_test(NAME jis_encoders.exports.${module}
    COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${module}>
            -DEXPECTED=${PROJECT_SOURCE_DIR}/tests/codecs/encoding/exported_symbols.txt
            -P ${PROJECT_SOURCE_DIR}/tests/common/check_exports.cmake)
endforeach()

# The constant data of each module stays within its budget (sanitizers pad
# it, so only in plain builds). The ISO-2022-JP-2004 modules hold the
# reverse index (about 62 KB), the code structure's tables and, since their
# vector rounds read it, the EUC-JIS-2004 flat table (whose bytes less bit 7
# are theirs; a table of their own would be another 83.5 KiB): 151 KiB from
# UTF-16, 159 KiB from UTF-8 (the UTF-8 reader's shuffle tables) today, 164
# KiB allowed, the EUC-JIS-2004 modules' budget. The EUC-JIS-2004 modules
# hold in addition to the reverse index the flat table of their fast path (83.5 KiB: one entry per code point of
# U+0000-U+9FFF and U+F900-U+FFFF), which the step and the vector rounds read
# in one load each in place of the two dependent loads of a two-level index,
# and which replaced the index of their two-byte codes (about 54 KB): 148.5
# KiB today, 156 KiB allowed. A table that pushes a module past its budget
# is a choice to make and state here, not a side effect.
string(FIND "${CMAKE_CXX_FLAGS}" "-fsanitize" qor_sanitized)
if(qor_sanitized EQUAL -1)
  foreach(budget UTF-16_TO_EUC-JIS-2004:167936 UTF-8_TO_EUC-JIS-2004:167936
                 UTF-16_TO_ISO-2022-JP-2004:167936 UTF-8_TO_ISO-2022-JP-2004:167936)
    string(REPLACE ":" ";" budget "${budget}")
    list(GET budget 0 module)
    list(GET budget 1 limit)
    add_test(NAME jis_encoders.constant_data.${module}
      COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${module}> -DLIMIT=${limit}
              -P ${PROJECT_SOURCE_DIR}/tests/common/check_constant_data.cmake)
  endforeach()
endif()

set(qor_jis_encoder_modules $<TARGET_FILE:UTF-16_TO_EUC-JIS-2004>
  $<TARGET_FILE:UTF-16_TO_ISO-2022-JP-2004>)
add_test(NAME jis_encoders.python_oracle
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/python_codec_oracle.py
          ${qor_jis_encoder_modules})
add_test(NAME jis_encoders.glibc_oracle
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/glibc_oracle.py
          ${qor_jis_encoder_modules})
# The UTF-8 forms: the same code points, given as UTF-8.
add_test(NAME jis_encoders.python_oracle_utf8
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/python_codec_oracle.py --utf8
          $<TARGET_FILE:UTF-8_TO_EUC-JIS-2004> $<TARGET_FILE:UTF-8_TO_ISO-2022-JP-2004>)
# Every code point that Python's codec or glibc's converter of a form writes
# has a code here, or is listed with its reason; the list of substitutes in
# docs/behaviour.md is what the modules write.
add_test(NAME jis_encoders.peer_codes
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/peer_codes.py
          $<TARGET_FILE:UTF-16_TO_Shift_JIS-2004> ${qor_jis_encoder_modules}
          $<TARGET_FILE:Shift_JIS-2004_TO_UTF-16> ${PROJECT_SOURCE_DIR}/docs/behaviour.md)
set_tests_properties(jis_encoders.python_oracle jis_encoders.glibc_oracle
  jis_encoders.python_oracle_utf8 jis_encoders.peer_codes PROPERTIES LABELS oracle)
