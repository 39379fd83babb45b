tarvex_fuzzer(viewer_receive_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewer_receive_fuzzer.cpp DEPS host_core)
