tarvex_fuzzer(settings_json_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_json_fuzzer.cpp DEPS settings)
