tarvex_benchmark(remote_calls SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_calls.cpp
                 DEPS messaging_server messaging_testing netclient_testing)
