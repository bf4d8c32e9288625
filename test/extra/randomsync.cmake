# The randomized whole syncs run in several entries of their own seeds, side by side. A sanitizer
# (Debug) build plays fewer, as each seed takes several times as long there.
if(TARGET libsync_testrandomsync)
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        set(randomsync_seeds 12)
    else()
        set(randomsync_seeds 100)
    endif()
    set(randomsync_environment "QT_QPA_PLATFORM=offscreen;QT_FORCE_STDERR_LOGGING=1")
    set_tests_properties(libsync/testrandomsync PROPERTIES
        ENVIRONMENT "${randomsync_environment};HALVANE_TEST_SEED=1;HALVANE_TEST_SEEDS=${randomsync_seeds}")
    foreach(first 101 201 301)
        add_test(NAME libsync/testrandomsync_${first} COMMAND libsync_testrandomsync syncsWithoutLoss)
        set_tests_properties(libsync/testrandomsync_${first} PROPERTIES
            TIMEOUT 900
            LABELS libsync
            ENVIRONMENT "${randomsync_environment};HALVANE_TEST_SEED=${first};HALVANE_TEST_SEEDS=${randomsync_seeds}")
    endforeach()
endif()
