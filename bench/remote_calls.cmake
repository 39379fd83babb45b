tarvex_benchmark(remote_calls SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_calls.cpp
                 DEPS messaging_server messaging_testing netclient_testing netclient_connection netclient_protocol
                      netclient_common foundation_platform transport_tcp OpenSSL::Crypto)
