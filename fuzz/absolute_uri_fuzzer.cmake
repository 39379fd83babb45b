tarvex_fuzzer(absolute_uri_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/absolute_uri_fuzzer.cpp DEPS foundation_common)
