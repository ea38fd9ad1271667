# The round trips through both Shift_JIS-2004 and UTF-16 modules, by way of
# libqoriconv, at random splits of the input and random output room.
add_executable(roundtrip_tests roundtrip_test.cpp roundtrip_boundary.cpp)
target_include_directories(roundtrip_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(roundtrip_tests PRIVATE qoriconv_lib qor_sjis_code_structure qor_unicode_utf8_reader
  GTest::gtest_main)
add_dependencies(roundtrip_tests Shift_JIS-2004_TO_UTF-16 UTF-16_TO_Shift_JIS-2004)
gtest_discover_tests(roundtrip_tests
  TEST_PREFIX roundtrip.
  PROPERTIES LABELS unit ENVIRONMENT_MODIFICATION "QOR_ICONV_PATH=unset:")
