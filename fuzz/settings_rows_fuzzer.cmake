tarvex_fuzzer(settings_rows_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_rows_fuzzer.cpp DEPS settings)
