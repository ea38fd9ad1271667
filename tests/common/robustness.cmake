# No memory for a state, and threads on one input.

# --- no memory: the unit's code linked with failing allocation -------------
add_executable(robustness_nomem_tests nomem_test.cpp)
target_link_libraries(robustness_nomem_tests PRIVATE qor_unit_sjis2004_utf16 GTest::gtest_main)
target_link_options(robustness_nomem_tests PRIVATE -Wl,--wrap=malloc -Wl,--wrap=free)
gtest_discover_tests(robustness_nomem_tests TEST_PREFIX robustness. PROPERTIES LABELS unit)

# A copy of the module whose allocations fail while QOR_TEST_MALLOC_FAILS is
# set, in a folder of its own (qor_nomem_dir), for the loader and qoriconv.
add_library(qor_nomem_module MODULE $<TARGET_OBJECTS:qor_unit_sjis2004_utf16> nomem_module.c)
target_link_libraries(qor_nomem_module PRIVATE qor_sjis_utf16_kernels qor_jisx0213 "$<LINK_LIBRARY:WHOLE_ARCHIVE,qor_iconv_common>")
target_link_options(qor_nomem_module PRIVATE -Wl,--no-undefined -Wl,--wrap=malloc)
set_target_properties(qor_nomem_module PROPERTIES
  PREFIX "" OUTPUT_NAME Shift_JIS-2004_TO_UTF-16 LIBRARY_OUTPUT_DIRECTORY ${qor_nomem_dir})

# --- threads ------------------------------------------------------------------
# Eight threads on one shared input. In the tsan preset's build
# (cmake --workflow --preset tsan) everything is compiled with
# -fsanitize=thread and this is the test that runs: any data race fails it.
find_package(Threads REQUIRED)
add_executable(robustness_threads_tests threads_test.cpp)
target_link_libraries(robustness_threads_tests PRIVATE qor_unit_sjis2004_utf16 qor_jisx0213 Threads::Threads)
add_test(NAME robustness.threads COMMAND robustness_threads_tests)
set_tests_properties(robustness.threads PROPERTIES LABELS threads
  ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66")
