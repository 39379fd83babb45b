tarvex_fuzzer(stream_channel_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_channel_fuzzer.cpp
              DEPS netclient_protocol netclient_common foundation_platform foundation_testing)
