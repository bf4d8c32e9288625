# The WebDAV compliance suite litmus against the test server's executable: proof that client
# tests run against correct WebDAV semantics. scripts/install-deps.sh installs litmus.
if(TARGET tolvary-testserver)
    add_test(NAME server/litmus
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/extra/litmus.sh $<TARGET_FILE:tolvary-testserver>)
    set_tests_properties(server/litmus PROPERTIES TIMEOUT 300 LABELS server)
endif()
