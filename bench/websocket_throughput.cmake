tarvex_benchmark(websocket_throughput
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocket_throughput.cpp
  DEPS transport_websocket transport_tcp)
