tarvex_benchmark(record_throughput SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_throughput.cpp
                 DEPS netclient_connection netclient_protocol netclient_common netclient_testing transport_tcp
                      foundation_platform OpenSSL::Crypto ZLIB::ZLIB)
