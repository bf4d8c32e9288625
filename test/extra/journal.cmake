# Extras of the journal tests: the child process they run (crash safety, environment settings)
# and direct SQLite access for the tests that plant rows the journal's own functions never write.
add_executable(journalhelper ${CMAKE_CURRENT_SOURCE_DIR}/helpers/journalhelper.cpp)
# It writes the records the tests compare with, from the shared fixture.
target_link_libraries(journalhelper PRIVATE tolvary_testsupport tolvary_rezod tolvary_options Qt6::Core)
set_target_properties(journalhelper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/test)
if(TARGET common_testsyncjournaldb)
    add_dependencies(common_testsyncjournaldb journalhelper)
endif()
if(TARGET common_testsyncjournalqueries)
    target_link_libraries(common_testsyncjournalqueries PRIVATE SQLite::SQLite3)
endif()
