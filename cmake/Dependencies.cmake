find_package(Threads REQUIRED)

# Debian ships no CMake config or .pc for standalone Asio.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio INTERFACE)
target_include_directories(asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# ASIO_DISABLE_STD_ALIGNED_ALLOC: Asio picks its allocator from a libstdc++ macro that depends on include order,
# so two files could allocate and free one handler with different allocators.
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(asio INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
target_link_libraries(asio INTERFACE Threads::Threads)
# Asio keeps freed coroutine frames and handlers per thread for reuse; its default of 2 slots misses on the
# data path, where a read, its consumer and the writer each hold a frame, and every miss is a heap allocation.
# It sizes a per-thread table, so every file of the build must see the same value: set for all targets.
add_compile_definitions(ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=16)

find_package(OpenSSL 3.0 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(PkgConfig REQUIRED)

if(TARVEX_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(TARVEX_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# Screen frames and their compression: x264, libyuv (no .pc in Debian 12), XCB with shared memory.
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET x264)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm)
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY NAMES yuv REQUIRED)
add_library(libyuv INTERFACE)
target_include_directories(libyuv SYSTEM INTERFACE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(libyuv INTERFACE ${LIBYUV_LIBRARY})

# Log archives.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# HTTP client (the URL session and configuration scripts): its headers only, the library itself is loaded at
# run time by platform/urlsession on first use.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

# The app's window: Qt Quick with Quick Controls (Basic style); Network for the single-instance hand-over.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Qml Quick QuickControls2 Test)
