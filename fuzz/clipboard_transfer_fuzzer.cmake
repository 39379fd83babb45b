tarvex_fuzzer(clipboard_transfer_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/clipboard_transfer_fuzzer.cpp
              DEPS messaging_clipboard messaging_server messaging_testing platform_clipboard foundation_testing)
