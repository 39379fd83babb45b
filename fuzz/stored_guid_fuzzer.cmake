tarvex_fuzzer(stored_guid_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/stored_guid_fuzzer.cpp DEPS foundation_config)
