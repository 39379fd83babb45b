tarvex_benchmark(session_handshake SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_handshake.cpp
                 DEPS netclient_protocol transport_tcp)
