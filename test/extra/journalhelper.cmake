# The child process of the journal tests (crash safety, environment settings).
add_executable(journalhelper ${CMAKE_CURRENT_SOURCE_DIR}/helpers/journalhelper.cpp)
target_link_libraries(journalhelper PRIVATE tolvary_rezod tolvary_options Qt6::Core)
set_target_properties(journalhelper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/test)
if(TARGET common_testsyncjournaldb)
    add_dependencies(common_testsyncjournaldb journalhelper)
endif()
