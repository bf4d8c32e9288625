# The demo run as a test: the real program and test server through scripts/run.sh, started twice
# on one profile and one folder of server files (test/e2e/demo_starts.sh), with the checks of
# test/e2e/demo_sync.sh sourced in the client's session. Every wait in it is bounded.
if(TARGET Tolvary AND TARGET tolvary-testserver)
    add_test(NAME e2e/demo_sync COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/demo_starts.sh)
    set_tests_properties(e2e/demo_sync PROPERTIES
        TIMEOUT 900
        LABELS e2e
        ENVIRONMENT "TOLVARY_BUILD_DIR=${CMAKE_BINARY_DIR};TOLVARY_E2E_DIR=${CMAKE_BINARY_DIR}/test/e2e-demo")
    # The program shows its Qt Quick tray window: the scene graph keeps allocations past exit,
    # which the sanitizer lane's leak check would report as ours. The other checks stay on.
    set_property(TEST e2e/demo_sync APPEND PROPERTY ENVIRONMENT "LSAN_OPTIONS=detect_leaks=0")
endif()
