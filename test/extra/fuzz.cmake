# The listing parser's fuzz target: built with clang in its own directory and run for a minute
# over the corpus in test/fuzz. Skipped when clang or libFuzzer is not installed.
add_test(NAME fuzz/lscolxmlparser
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run.sh ${CMAKE_BINARY_DIR}/test/fuzz-build 60)
set_tests_properties(fuzz/lscolxmlparser PROPERTIES
    TIMEOUT 600
    LABELS fuzz
    SKIP_RETURN_CODE 125)
