tarvex_benchmark(websocket_throughput
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocket_throughput.cpp ${PROJECT_SOURCE_DIR}/transport/websocket/asio_byte_stream.cpp
  DEPS transport_websocket)
