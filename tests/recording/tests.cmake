# The frame around a recording once more at fractional and whole device pixel ratios.
foreach(ratio 1.25 1.5 2)
  add_test(NAME recording_RecordingWindowsScaled_x11_test_ratio${ratio} COMMAND ${KESTROVA_ISOLATED} $<TARGET_FILE:recording_RecordingWindowsScaled_x11_test>)
  set_tests_properties(recording_RecordingWindowsScaled_x11_test_ratio${ratio} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_SCALE_FACTOR=${ratio}" LABELS "x11;recording" RESOURCE_LOCK x11)
endforeach()

# Files of the recordings folder on a file system that keeps no locks: the refusal is linked in.
target_sources(recording_RecordingOwnership_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/NoLocks.c)
target_link_libraries(recording_RecordingOwnership_test PRIVATE ${CMAKE_DL_LIBS})
