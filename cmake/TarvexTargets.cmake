# Helpers so that every folder declares its library, tests, benchmarks and fuzz targets the same way.

include(GNUInstallDirs)

set(TARVEX_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)

# The test tree and the fuzz targets share one clang build: AddressSanitizer and UndefinedBehaviorSanitizer on
# every file, libFuzzer's coverage hooks on the libraries and the fuzz targets only (the hooks slow the tests,
# and the sanitizer runtime answers them where no fuzzer is linked).
if(TARVEX_SANITIZE OR TARVEX_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# ThreadSanitizer cannot join the AddressSanitizer build; its preset builds only the concurrency tests.
option(TARVEX_TSAN "Build with ThreadSanitizer" OFF)
if(TARVEX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(TARVEX_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz targets need clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++")
endif()
# lld links the sanitizer trees' large test programs in about half of ld's time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  find_program(TARVEX_LLD ld.lld)
  if(TARVEX_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
if((TARVEX_FUZZ OR TARVEX_SANITIZE OR TARVEX_TSAN) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang 14 cannot emit the function-type check inside coroutine frames ("difference across sections").
  add_compile_options(-fno-sanitize=function)
endif()

# Optimised builds link only the functions an executable reaches: every page of code a process touches stays
# resident, and the upload extension's memory has a budget.
if(NOT TARVEX_SANITIZE AND NOT TARVEX_TSAN AND NOT TARVEX_FUZZ)
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(tarvex_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tarvex_library(NAME SOURCES a.cpp ... DEPS target ...)
# One static library per folder; headers are included as "folder/sub/file.h" from the repository root.
function(tarvex_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TARVEX_WARNINGS})
  if(TARVEX_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Puts the configuration-script helper beside the target's executable, where the gateway layer looks for it
# (as it is after installation). One copy per output folder: the first target built into it makes it.
function(tarvex_place_pac_evaluator name)
  get_target_property(folder ${name} BINARY_DIR)
  get_property(placed GLOBAL PROPERTY TARVEX_PAC_EVALUATOR_FOLDERS)
  if(folder IN_LIST placed OR folder STREQUAL "${PROJECT_BINARY_DIR}/platform/gateway")
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY TARVEX_PAC_EVALUATOR_FOLDERS ${folder})
  add_dependencies(${name} tarvex-pac-eval)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tarvex-pac-eval> $<TARGET_FILE_DIR:${name}>
    VERBATIM)
endfunction()

# tarvex_program(NAME BUNDLE file.bundle.json): a program for people. Its bundle file and the
# configuration-script helper sit beside it in the build tree, and `cmake --install` puts all three in bin/.
function(tarvex_program name)
  cmake_parse_arguments(ARG "" "BUNDLE" "" ${ARGN})
  tarvex_place_pac_evaluator(${name})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ARG_BUNDLE} $<TARGET_FILE:${name}>.bundle.json
    VERBATIM)
  install(TARGETS ${name} tarvex-pac-eval RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${ARG_BUNDLE} DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${name}.bundle.json)
endfunction()

# tarvex_test(NAME SOURCES a_test.cpp ... DEPS target ... [ENVIRONMENT VAR=value])
function(tarvex_test name)
  if(NOT TARVEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TARVEX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  tarvex_place_pac_evaluator(${name})
  # A suite named ...Child is the half of a test that its parent runs inside a namespace it makes; alone it
  # could only skip, so ctest does not list it.
  if(ARG_ENVIRONMENT)
    # The discovered tests would silently take only the first of several variables (the discovery script
    # splits the list), so one is all a test may ask for here; the test itself sets the rest.
    list(LENGTH ARG_ENVIRONMENT variables)
    if(variables GREATER 1)
      message(FATAL_ERROR "${name}: tarvex_test takes one ENVIRONMENT variable, not ${variables}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Child.*"
                         PROPERTIES TIMEOUT 120 ENVIRONMENT "${ARG_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Child.*" PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# tarvex_benchmark(NAME SOURCES a.cpp ... DEPS target ...)
function(tarvex_benchmark name)
  if(NOT TARVEX_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# tarvex_fuzzer(NAME SOURCES a.cpp ... DEPS target ...): its seed corpus lives in corpus/NAME beside it.
function(tarvex_fuzzer name)
  if(NOT TARVEX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
