tarvex_fuzzer(message_frame_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_frame_fuzzer.cpp DEPS messaging_server)
