tarvex_fuzzer(web_socket_frame_reader_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_socket_frame_reader_fuzzer.cpp
  DEPS transport_websocket)
