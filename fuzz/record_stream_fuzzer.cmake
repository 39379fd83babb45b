tarvex_fuzzer(record_stream_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_stream_fuzzer.cpp DEPS host_recordstream)
