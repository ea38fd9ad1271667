/* A shared object that is no conversion module: it has none of the entry
 * points. */
int qor_test_not_a_module = 1;
