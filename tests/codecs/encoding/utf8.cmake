# Tests of the UTF-8 to Shift_JIS-2004 converter unit, linked with its
# objects; they share the helpers and checks of the UTF-16 one.
add_executable(encoder_utf8_tests utf8_conversion_test.cpp)
target_include_directories(encoder_utf8_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/codecs/encoding
  ${PROJECT_SOURCE_DIR}/tests/codecs/sjis)
target_link_libraries(encoder_utf8_tests PRIVATE qor_unit_utf8_sjis2004 qor_x0213_facts GTest::gtest_main)
gtest_discover_tests(encoder_utf8_tests TEST_PREFIX encoder_utf8. PROPERTIES LABELS unit)
add_executable(encoder_utf8_oracle_tests utf8_glibc_oracle_test.cpp)
target_include_directories(encoder_utf8_oracle_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/codecs/encoding ${PROJECT_SOURCE_DIR}/tests/codecs/sjis)
target_link_libraries(encoder_utf8_oracle_tests PRIVATE qor_unit_utf8_sjis2004 qor_x0213_facts
  GTest::gtest_main)
gtest_discover_tests(encoder_utf8_oracle_tests TEST_PREFIX encoder_utf8. PROPERTIES LABELS oracle)

# The module exports exactly what its UTF-16 sibling does.
add_test(NAME encoder_utf8.exports
  COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:UTF-8_TO_Shift_JIS-2004>
          -DEXPECTED=${PROJECT_SOURCE_DIR}/tests/codecs/encoding/exported_symbols.txt
          -P ${PROJECT_SOURCE_DIR}/tests/common/check_exports.cmake)

# Every code point against Python's shift_jis_2004 encoder; the maximal
# subparts against Python's UTF-8 decoder; the round trip through Python's
# shift_jis_2004 decoder.
add_test(NAME encoder_utf8.python_oracle
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/codecs/encoding/python_oracle.py
          $<TARGET_FILE:UTF-8_TO_Shift_JIS-2004> utf-8)
add_test(NAME encoder_utf8.python_utf8
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/python_utf8.py
          $<TARGET_FILE:UTF-8_TO_Shift_JIS-2004>)
set_tests_properties(encoder_utf8.python_oracle encoder_utf8.python_utf8 PROPERTIES LABELS oracle)
