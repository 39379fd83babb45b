tarvex_benchmark(session_handshake SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_handshake.cpp
                 DEPS netclient_protocol netclient_testing transport_tcp)
