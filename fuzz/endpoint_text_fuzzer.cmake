tarvex_fuzzer(endpoint_text_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/endpoint_text_fuzzer.cpp DEPS netclient_common)
