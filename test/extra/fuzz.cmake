# The fuzz targets: each built with clang in a directory of its own and run for a minute over its
# corpus in test/fuzz. Skipped when clang or libFuzzer is not installed.
add_test(NAME fuzz/lscolxmlparser
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run.sh ${CMAKE_BINARY_DIR}/test/fuzz-build 60)
set_tests_properties(fuzz/lscolxmlparser PROPERTIES
    TIMEOUT 600
    LABELS fuzz
    SKIP_RETURN_CODE 125)

add_test(NAME fuzz/foldermetadata
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run.sh ${CMAKE_BINARY_DIR}/test/fuzz-build-foldermetadata 60
        foldermetadata)
set_tests_properties(fuzz/foldermetadata PROPERTIES
    TIMEOUT 900
    LABELS fuzz
    SKIP_RETURN_CODE 125)

add_test(NAME fuzz/socketapi
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run.sh ${CMAKE_BINARY_DIR}/test/fuzz-build-socketapi 60 socketapi)
set_tests_properties(fuzz/socketapi PROPERTIES
    TIMEOUT 600
    LABELS fuzz
    SKIP_RETURN_CODE 125)
