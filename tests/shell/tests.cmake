# The long recordings of the sound sync test, each a test of its own so that they run side by side
# (each on an X server of its own, beside the rest of the suite); the suite's own entry runs the pauses.
set_tests_properties(shell_SoundSync_test PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_FILTER=SoundSync.Pauses*")
foreach(clock Fast Slow)
  add_test(NAME shell_SoundSync_test_clock${clock} COMMAND ${KESTROVA_ISOLATED} $<TARGET_FILE:shell_SoundSync_test>)
  # Up to three recordings of 120 s (support/OnATrueSource.h), each about 130 s on a quiet machine
  # and up to three minutes on a loaded one: more than the 600 s scripts/test gives a test of no
  # timeout of its own.
  set_tests_properties(shell_SoundSync_test_clock${clock} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_FILTER=SoundSync.AMicrophoneWhoseClockRuns${clock}*" LABELS "shell"
    TIMEOUT 900)
endforeach()
