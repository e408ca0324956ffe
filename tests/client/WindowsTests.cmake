# The program's tests that the Windows build runs under wine: those without
# a pseudo-terminal, the handheld simulator, the ranking server or POSIX
# calls of their own.
pelnor_test(tst_strings SOURCES tst_strings.cpp LIBS pelnor_text pelnor_store)
pelnor_test(tst_ranking_request SOURCES tst_ranking_request.cpp LIBS pelnor_ranking_protocol)
pelnor_test(tst_inifile SOURCES tst_inifile.cpp LIBS pelnor_store)
# The per-user store in the registry, Windows' own.
pelnor_test(tst_registry_store SOURCES tst_registry_store.cpp LIBS pelnor_store)
# The layers above the platform need the serial half (comm/windows/).
if(PELNOR_SERIAL)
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
      inactiveCaptionIsLegible miniBtnMinimisesEveryWindow programIconIsTheCapsule)
  set_property(TEST tst_menuform APPEND PROPERTY ENVIRONMENT PELNOR_TEST_PLATFORM=windows)
  # Which store the program uses on Windows: the INI file or the registry.
  pelnor_test(tst_config_registry SOURCES tst_config_registry.cpp LIBS ${pelnor_whole})
  set_property(TEST tst_config_registry APPEND PROPERTY ENVIRONMENT PELNOR_TEST_PLATFORM=minimal)
endif()
