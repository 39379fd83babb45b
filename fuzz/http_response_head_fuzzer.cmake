tarvex_fuzzer(http_response_head_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_response_head_fuzzer.cpp
  DEPS transport_websocket)
