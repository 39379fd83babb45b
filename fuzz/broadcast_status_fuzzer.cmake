tarvex_fuzzer(broadcast_status_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/broadcast_status_fuzzer.cpp DEPS host_core)
