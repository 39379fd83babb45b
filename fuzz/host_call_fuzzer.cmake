tarvex_fuzzer(host_call_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_call_fuzzer.cpp DEPS server)
