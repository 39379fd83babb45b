tarvex_fuzzer(settings_document_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_document_fuzzer.cpp DEPS settings)
