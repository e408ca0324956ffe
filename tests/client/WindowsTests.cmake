# The program's tests that the Windows build runs under wine: those without
# a pseudo-terminal, the handheld simulator, the ranking server or POSIX
# calls of their own.
pelnor_test(tst_strings SOURCES tst_strings.cpp LIBS pelnor_text pelnor_store)
pelnor_test(tst_ranking_request SOURCES tst_ranking_request.cpp LIBS pelnor_ranking_protocol)
