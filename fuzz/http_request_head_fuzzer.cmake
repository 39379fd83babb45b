tarvex_fuzzer(http_request_head_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_request_head_fuzzer.cpp
  DEPS transport_websocket)
