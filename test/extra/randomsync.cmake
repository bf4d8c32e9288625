# The randomized whole syncs run in several entries of their own seeds, side by side. A sanitizer
# (Debug) build plays fewer, as each seed takes several times as long there.
set(randomsync_environment "${TOLVARY_TEST_ENVIRONMENT}")
if(TARGET libsync_testrandomsync)
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        set(randomsync_seeds 12)
    else()
        set(randomsync_seeds 100)
    endif()
    set_tests_properties(libsync/testrandomsync PROPERTIES
        ENVIRONMENT "${randomsync_environment};HALVANE_TEST_SEED=1;HALVANE_TEST_SEEDS=${randomsync_seeds}")
    foreach(first 101 201 301)
        add_test(NAME libsync/testrandomsync_${first} COMMAND libsync_testrandomsync syncsWithoutLoss)
        set_tests_properties(libsync/testrandomsync_${first} PROPERTIES
            TIMEOUT ${TOLVARY_TEST_TIMEOUT}
            LABELS libsync
            ENVIRONMENT "${randomsync_environment};HALVANE_TEST_SEED=${first};HALVANE_TEST_SEEDS=${randomsync_seeds}")
    endforeach()
endif()

# The encrypted mode plays its own seeds the same way, in three entries; each seed syncs two
# devices and checks the server's documents, so fewer seeds fit in the same time.
if(TARGET libsync_testrandomencryptedsync)
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        set(randomencryptedsync_seeds 4)
    else()
        set(randomencryptedsync_seeds 20)
    endif()
    set_tests_properties(libsync/testrandomencryptedsync PROPERTIES
        ENVIRONMENT "${randomsync_environment};HALVANE_TEST_SEED=1;HALVANE_TEST_SEEDS=${randomencryptedsync_seeds}")
    foreach(first 21 41)
        add_test(NAME libsync/testrandomencryptedsync_${first}
            COMMAND libsync_testrandomencryptedsync encryptedSyncsWithoutLoss)
        set_tests_properties(libsync/testrandomencryptedsync_${first} PROPERTIES
            TIMEOUT ${TOLVARY_TEST_TIMEOUT}
            LABELS libsync
            ENVIRONMENT "${randomsync_environment};HALVANE_TEST_SEED=${first};HALVANE_TEST_SEEDS=${randomencryptedsync_seeds}")
    endforeach()
    # Seeds of the longer runs that once failed, each for the cut it showed: a lock left held
    # after a run was killed inside its journal transaction (3425), a conflict copy whose upload
    # could not lock its folder on any pass (4886), a folder refused as older than a document
    # the device had read (5253), a run that failed now and then when a kill cut its journal
    # transaction (6673), a folder created again inside one the other device had made anew, while
    # a folder beside it went (3505, 4514 and 5895), a folder refused for good at the counter of a
    # document the device had asked the server to roll back, cut before it read the restored one,
    # where the other device wrote its own (4760, 8878), a new folder whose creation was cut after
    # the server made it and whose completion failed once, its first document then stored by an
    # upload into it (9635, 11437).
    add_test(NAME libsync/testrandomencryptedsync_found
        COMMAND libsync_testrandomencryptedsync encryptedSyncsWithoutLoss)
    set_tests_properties(libsync/testrandomencryptedsync_found PROPERTIES
        TIMEOUT ${TOLVARY_TEST_TIMEOUT}
        LABELS libsync
        ENVIRONMENT "${randomsync_environment};HALVANE_TEST_SEED_LIST=3425,3505,4514,4760,4886,5253,5895,6673,8878,9635,11437")
endif()
