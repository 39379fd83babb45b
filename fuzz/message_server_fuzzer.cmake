tarvex_fuzzer(message_server_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_server_fuzzer.cpp
              DEPS messaging_server messaging_testing foundation_testing)
