# A test-only module with byte output, linked with the same common library
# into its own shared object and loaded through the loader. It keeps an
# escape-sequence history: no module of the family both reads ISO-2022-JP
# and writes a byte form, and only such a module reaches the history's
# prefix in the byte-output hex writer.
set(byte_module_dir ${CMAKE_CURRENT_BINARY_DIR}/modules)
add_library(X-BYTES_TO_X-ASCII MODULE byte_module.cpp)
target_link_libraries(X-BYTES_TO_X-ASCII PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,qor_iconv_common>")
target_link_options(X-BYTES_TO_X-ASCII PRIVATE -Wl,--no-undefined)
set_target_properties(X-BYTES_TO_X-ASCII PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${byte_module_dir})

add_executable(byte_module_tests byte_module_test.cpp)
target_link_libraries(byte_module_tests PRIVATE qoriconv_lib GTest::gtest_main)
add_dependencies(byte_module_tests X-BYTES_TO_X-ASCII)
gtest_discover_tests(byte_module_tests TEST_PREFIX byte_module.
  PROPERTIES LABELS unit ENVIRONMENT QOR_ICONV_PATH=${byte_module_dir})
