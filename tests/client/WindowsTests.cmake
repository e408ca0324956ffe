# The program's tests that the Windows build runs under wine: those without
# a pseudo-terminal, the handheld simulator, the ranking server or POSIX
# calls of their own.
pelnor_test(tst_strings SOURCES tst_strings.cpp LIBS pelnor_text pelnor_store)
pelnor_test(tst_ranking_request SOURCES tst_ranking_request.cpp LIBS pelnor_ranking_protocol)
pelnor_test(tst_inifile SOURCES tst_inifile.cpp LIBS pelnor_store)
# The per-user store in the registry, Windows' own.
pelnor_test(tst_registry_store SOURCES tst_registry_store.cpp LIBS pelnor_store)
# The message pump on Windows' event dispatcher and the clocks.
pelnor_test(tst_wait SOURCES tst_wait.cpp LIBS pelnor_loop LABELS threads)
pelnor_test(tst_fifo SOURCES tst_fifo.cpp LIBS pelnor_comm LABELS threads)
pelnor_test(tst_comm_fake SOURCES tst_comm_fake.cpp LIBS pelnor_comm LABELS threads)
pelnor_test(tst_score_file SOURCES tst_score_file.cpp LIBS pelnor_link)
target_compile_definitions(tst_score_file PRIVATE PELNOR_SAMPLE_RAM0="${CMAKE_SOURCE_DIR}/tools/handheld_sim/ram0")
pelnor_test(tst_xmodem SOURCES tst_xmodem.cpp LIBS pelnor_link)
pelnor_test(tst_line_reader SOURCES tst_line_reader.cpp LIBS pelnor_link pelnor_loop)
# The capsule window on Xvfb, without the presses in the caption zone:
# wine's window move that they start waits for a real button's release.
# Qt's own Japanese texts are the Windows package's (scripts/build-windows).
pelnor_test(tst_menuform SOURCES tst_menuform.cpp LIBS ${pelnor_whole}
  ARGS hitTest capsuleOutline frameIsOnePixelInside coloursFollowActivation contrastRatio
    inactiveCaptionIsLegible miniBtnMinimisesEveryWindow programIconIsTheCapsule captionFitsItsBand)
set_property(TEST tst_menuform APPEND PROPERTY ENVIRONMENT PELNOR_TEST_PLATFORM=windows)
# The settings in the INI file beside the program; the per-user store's
# cases are the registry's own (tst_config_registry).
pelnor_test(tst_config SOURCES tst_config.cpp LIBS ${pelnor_whole}
  ARGS noStoreAtAll iniWithoutSection booleans freshIniHoldsSixKeysInOrder saveKeepsForeignKeys
    iniInUseLeavesUserStoreAlone rankingServerWrittenWhenSetOrPresent saveGivesTheSameBytesAsKeyByKey
    "saveReplacesTheFileOnce:INI file" failedSaveLeavesTheOldFile lineEndInAValueAddsNoKey)
set_property(TEST tst_config APPEND PROPERTY ENVIRONMENT PELNOR_TEST_PLATFORM=minimal)
# Which store the program uses on Windows: the INI file or the registry.
pelnor_test(tst_config_registry SOURCES tst_config_registry.cpp LIBS ${pelnor_whole})
set_property(TEST tst_config_registry APPEND PROPERTY ENVIRONMENT PELNOR_TEST_PLATFORM=minimal)

# The serial component on Windows against the handheld simulator on COM1,
# with the program's own XMODEM receiver.
add_executable(tst_win_serial tst_win_serial.cpp ${PROJECT_SOURCE_DIR}/link/Xmodem.cpp)
target_compile_definitions(tst_win_serial PRIVATE
  "PELNOR_SAMPLE_RAM0=\"Z:${PROJECT_SOURCE_DIR}/tools/handheld_sim/ram0\"")
target_link_libraries(tst_win_serial PRIVATE Qt6::Test pelnor_test_support pelnor_comm pelnor_loop)
# The driver's own logic, no device needed.
pelnor_test(tst_win_serial_driver SOURCES tst_win_serial_driver.cpp LIBS pelnor_comm)
# Each function against a simulator of its own (tests/support/wine-serial-case);
# run them all with tests/support/wine-serial-tests, in a wine session whose
# COM1 is PELNOR_WINE_COM1.
set(PELNOR_LINUX_BUILD ${PROJECT_SOURCE_DIR}/build CACHE PATH
  "The Linux build whose handheld-sim the serial tests under wine talk to")
set(PELNOR_WINE_COM1 ${CMAKE_BINARY_DIR}/wine-com1 CACHE FILEPATH
  "The link to the simulator's pseudo-terminal that COM1 is mapped to")
foreach(case
    "wholeSession"
    "hangupMidFile|--hangup-after-blocks|3"
    "closeDuringTransfer"
    "secondOpenIsRefused"
    "floodUnreadArrivesWhole"
    "heldBackWriteIsQueued"
    "refusedIoIsNoLoss")
  string(REPLACE "|" ";" args "${case}")
  list(POP_FRONT args fn)
  add_test(NAME tst_win_serial_${fn}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/wine-serial-case ${PELNOR_LINUX_BUILD}/handheld-sim
            ${PELNOR_WINE_COM1} $<TARGET_FILE:tst_win_serial> ${fn} ${args})
  # One COM1 for all of them.
  set_tests_properties(tst_win_serial_${fn} PROPERTIES LABELS serial RUN_SERIAL ON SKIP_RETURN_CODE 77
    ENVIRONMENT "${PELNOR_TEST_ENV}")
endforeach()
set_property(TEST tst_win_serial_refusedIoIsNoLoss APPEND PROPERTY ENVIRONMENT
  PELNOR_PTY_READ_REFUSALS=1 PELNOR_PTY_WRITE_REFUSALS=1)
# The confirmation dialog and its request against a stub server, without the
# certificates' cases: their texts are OpenSSL's and Linux's openssl makes
# their authorities. On the minimal platform: under wine without a window
# manager each hidden window costs 2 s. Where the dialog appears, on Xvfb.
pelnor_test(tst_comment_form SOURCES tst_comment_form.cpp LIBS ${pelnor_whole}
  ARGS answers refusedPort controlByteInServerSettingSendsNothing storedBytesAreSent silentServer
    cancelSendsNothing closeBoxIsCancel secondShowingStartsAfresh oneRequestPerPress
    lateAnswerNeverReachesALaterShowing oneDeadlineFromThePress silentServerOnTheFakeClock
    deadlineWaitsOnTheTickClock keysDuringTheWait logTellsTheOutcome dialogTellsThePreviousOutcome
    dialogSaysItIsSending shownValuesOpenAtTheirStart unencodableCommentIsNamedNotSent
    mailWithBlanksIsAskedOnce)
set_property(TEST tst_comment_form APPEND PROPERTY ENVIRONMENT PELNOR_TEST_PLATFORM=minimal)
add_test(NAME tst_comment_form_placement COMMAND tst_comment_form dialogLeavesTheUploadLogInView)
set_tests_properties(tst_comment_form_placement PROPERTIES
  ENVIRONMENT "${PELNOR_TEST_ENV};PELNOR_TEST_PLATFORM=windows")
