tarvex_fuzzer(log_settings_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_settings_fuzzer.cpp DEPS foundation_config)
