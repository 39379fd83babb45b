tarvex_fuzzer(certificate_chain_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/certificate_chain_fuzzer.cpp
  DEPS transport_tls transport_certificates platform_trust)
