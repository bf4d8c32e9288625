# The test session script itself: a command that does not exist fails at once with its name,
# outside any running session (the variable that marks one is cleared).
add_test(NAME scripts/sessionmissingcommand
    COMMAND bash ${CMAKE_SOURCE_DIR}/test/session.sh tolvary-no-such-command)
set_tests_properties(scripts/sessionmissingcommand PROPERTIES
    TIMEOUT 60
    LABELS scripts
    ENVIRONMENT "TOLVARY_TEST_SESSION="
    PASS_REGULAR_EXPRESSION "session.sh: no such command: tolvary-no-such-command")
