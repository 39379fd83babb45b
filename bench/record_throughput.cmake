tarvex_benchmark(record_throughput SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_throughput.cpp
                 DEPS netclient_protocol netclient_testing transport_tcp)
