# The program's tests that the Windows build runs under wine: those without
# a pseudo-terminal, the handheld simulator, the ranking server or POSIX
# calls of their own.
pelnor_test(tst_strings SOURCES tst_strings.cpp LIBS pelnor_text pelnor_store)
pelnor_test(tst_ranking_request SOURCES tst_ranking_request.cpp LIBS pelnor_ranking_protocol)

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
    ENVIRONMENT "${PELNOR_TEST_WINEPATH}")
endforeach()
set_property(TEST tst_win_serial_refusedIoIsNoLoss APPEND PROPERTY ENVIRONMENT
  PELNOR_PTY_READ_REFUSALS=1 PELNOR_PTY_WRITE_REFUSALS=1)
