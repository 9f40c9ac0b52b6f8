# Flags for our own code. Sanitizers apply to our targets only, never to the SQLite amalgamation.
add_library(norvane_flags INTERFACE)
target_compile_options(norvane_flags INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_compile_definitions(norvane_flags INTERFACE POINTERHOLDER_TRANSITION=4
  NORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
if(NORVANE_BUILD_FUZZ)
  target_compile_options(norvane_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-omit-frame-pointer)
  target_link_options(norvane_flags INTERFACE -fsanitize=address,undefined)
elseif(NORVANE_SANITIZE)
  target_compile_options(norvane_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(norvane_flags INTERFACE -fsanitize=address,undefined)
endif()

# norvane_library(<target> [EXCLUDE <subfolders...>] DEPS <libs...>)
# Every .cpp in the calling folder and below is part of the library, except *_test.cpp files,
# which form the library's test program (one per library keeps link time low), and the
# subfolders named in EXCLUDE, which are libraries of their own.
# *_http_test.cpp files drive the whole application over HTTP (tests/support/test_server.h)
# and form a second program, <target>_http_tests, linked with HTTP_TEST_DEPS: a module's route
# tests live beside its routes, while the module library itself never depends on the runtime.
function(norvane_library target)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS;TEST_DEPS;HTTP_TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder IN LISTS ARG_EXCLUDE)
    list(FILTER all_sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  set(lib_sources "")
  set(test_sources "")
  set(http_test_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_http_test\\.cpp$")
      list(APPEND http_test_sources ${src})
    elseif(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(NOT src MATCHES "/fuzz_[^/]*\\.cpp$")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  add_library(${target} STATIC ${lib_sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC norvane_flags ${ARG_DEPS})
  target_precompile_headers(${target} PRIVATE <string> <vector> <map> <memory> <optional>
    <functional> <nlohmann/json.hpp> <spdlog/spdlog.h>)
  if(NORVANE_BUILD_TESTS AND test_sources)
    add_executable(${target}_tests ${test_sources}
      ${PROJECT_SOURCE_DIR}/tests/support/lsan_suppressions.cpp)
    target_link_libraries(${target}_tests PRIVATE ${target} norvane_testing norvane_fixtures
      ${ARG_TEST_DEPS}
      GTest::gtest GTest::gmock GTest::gtest_main)
    target_precompile_headers(${target}_tests PRIVATE <gtest/gtest.h> <string> <vector>
      <nlohmann/json.hpp>)
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      # One value per property: the discovery script would split a list of variables.
      PROPERTIES ENVIRONMENT "NORVANE_NO_BROWSER=1"
      ENVIRONMENT_MODIFICATION "OMP_THREAD_LIMIT=set:1")
  endif()
  if(NORVANE_BUILD_TESTS AND http_test_sources)
    if(NOT ARG_HTTP_TEST_DEPS)
      message(FATAL_ERROR "${target}: its *_http_test.cpp files need HTTP_TEST_DEPS")
    endif()
    add_executable(${target}_http_tests ${http_test_sources}
      ${PROJECT_SOURCE_DIR}/tests/support/lsan_suppressions.cpp)
    target_link_libraries(${target}_http_tests PRIVATE ${target} ${ARG_HTTP_TEST_DEPS}
      norvane_testing norvane_fixtures GTest::gtest GTest::gmock GTest::gtest_main)
    target_precompile_headers(${target}_http_tests PRIVATE <gtest/gtest.h> <string> <vector>
      <nlohmann/json.hpp>)
    gtest_discover_tests(${target}_http_tests DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "NORVANE_NO_BROWSER=1"
      ENVIRONMENT_MODIFICATION "OMP_THREAD_LIMIT=set:1")
  endif()
endfunction()
