tarvex_fuzzer(ntlm_challenge_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ntlm_challenge_fuzzer.cpp
  DEPS transport_security)
