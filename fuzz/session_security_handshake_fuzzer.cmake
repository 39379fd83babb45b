tarvex_fuzzer(session_security_handshake_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_security_handshake_fuzzer.cpp
  DEPS transport_security)
