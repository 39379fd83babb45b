tarvex_fuzzer(protocol_session_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol_session_fuzzer.cpp
              DEPS netclient_protocol netclient_testing)
