# Build helpers shared by every folder.
#
# Every target's include root is the repository root, so headers are named by their
# full path: #include "lib/json/value.h", #include "src/util/version/version.h".

# Adds <dir> (relative to the calling folder) once it has a CMakeLists.txt, so folders
# join the build as they fill.
function(vimo_optional_subdirectory dir)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
  endif()
endfunction()

# vimo_module(<name> [DIR <dir>...] [RECURSE] [DEPS <targets>...] [TEST_DEPS <targets>...]
#             [LABEL <label>])
#
# Makes library <name> from the .cpp files of the <dir>s (default: the current folder;
# with RECURSE also their sub-folders), leaving out *_test.cpp. A folder with headers only gives
# an interface library. The *_test.cpp files become the GoogleTest binary <name>_test,
# registered with CTest and labelled <label> (default <name>), so `ctest -L <label>` runs it.
function(vimo_module name)
  cmake_parse_arguments(M "RECURSE" "LABEL" "DIR;DEPS;TEST_DEPS" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR .)
  endif()
  if(NOT M_LABEL)
    set(M_LABEL ${name})
  endif()
  set(all)
  foreach(d IN LISTS M_DIR)
    get_filename_component(dir "${d}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(M_RECURSE)
      file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
    else()
      file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
    endif()
    list(APPEND all ${found})
  endforeach()
  set(sources)
  set(tests)
  foreach(f IN LISTS all)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(NOT f MATCHES "/testdata/")
      list(APPEND sources ${f})
    endif()
  endforeach()

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
    string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/src/" in_core)
    if(TARGET vimo_core_pch AND in_core EQUAL 0)
      target_compile_options(${name} PRIVATE ${VIMO_CORE_COMPILE_OPTIONS})
      target_precompile_headers(${name} REUSE_FROM vimo_core_pch)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()

  if(tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS} vimo_test_support
                          GTest::gmock GTest::gtest_main)
    vimo_test_binary(${name}_test)
    target_compile_definitions(${name}_test PRIVATE
                               VIMO_TESTDATA_DIR="${dir}/testdata")
    gtest_discover_tests(${name}_test
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${M_LABEL}
                 ENVIRONMENT "${VIMO_TEST_ENVIRONMENT}")
  endif()
endfunction()

# The Asio headers the async runtime (src/runtime) and its users include, precompiled for the
# core's libraries (vimo_core_pch, src/CMakeLists.txt) and the tests (vimo_test_pch).
set(VIMO_ASYNC_HEADERS
    <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
    <boost/asio/bind_cancellation_slot.hpp> <boost/asio/cancellation_signal.hpp>
    <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/post.hpp>
    <boost/asio/experimental/awaitable_operators.hpp>
    <boost/asio/experimental/concurrent_channel.hpp> <boost/asio/steady_timer.hpp>
    <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp> <boost/asio/use_future.hpp>)
# A library reusing vimo_core_pch compiles with the header's own options where they change
# what its headers see: -pthread (clang refuses a header built with thread support in a
# compile without it).
set(VIMO_CORE_COMPILE_OPTIONS -pthread)

# vimo_test_binary(<target>): how test binary <target> is compiled. It reuses the one
# precompiled header of GoogleTest, GoogleMock and the standard headers tests use most
# (vimo_test_pch in tests/support) instead of parsing them again in every test source. A
# precompiled header only serves sources compiled with the options its own compile had
# wherever they change what its headers see, so test sources and the header share
# VIMO_TEST_COMPILE_OPTIONS: -pthread (it defines _REENTRANT; most test sources had it
# already through glib's flags), and -O1 in the dev build (RelWithDebInfo): optimising the
# tests' own code was about half of a test source's compile time, while the libraries they
# test keep the build type's -O2; assertions stay on. Their debug information is -g1 (line
# tables, enough for a backtrace), a quarter of a heavy test source's compile time less.
#
# Test sources and the libraries of the core (src/) also share the Asio headers of the async
# runtime through their precompiled headers.
set(VIMO_TEST_COMPILE_OPTIONS -pthread
    $<$<CONFIG:RelWithDebInfo>:-O1> $<$<CONFIG:RelWithDebInfo>:-g1>)
function(vimo_test_binary target)
  target_compile_options(${target} PRIVATE ${VIMO_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${target} REUSE_FROM vimo_test_pch)
endfunction()

# Tests never touch the user's folders: the XDG folders point into the build tree, and
# desktop settings (such as the file indexer's crawl scope) stay in memory.
set(VIMO_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
set(VIMO_TEST_ENVIRONMENT
    "HOME=${VIMO_TEST_HOME};XDG_DATA_HOME=${VIMO_TEST_HOME}/data;XDG_CONFIG_HOME=${VIMO_TEST_HOME}/config;XDG_CACHE_HOME=${VIMO_TEST_HOME}/cache;XDG_STATE_HOME=${VIMO_TEST_HOME}/state;GSETTINGS_BACKEND=memory")

# vimo_benchmark(<name> SOURCES <files>... [DEPS <targets>...]): a Google Benchmark binary.
function(vimo_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VIMO_BUILD_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
