tarvex_benchmark(tls_throughput SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_throughput.cpp DEPS transport_tls platform_testing)
