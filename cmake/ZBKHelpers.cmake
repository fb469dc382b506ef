# zbk_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# Builds a GoogleTest executable against zbk_core and registers each test case with CTest.
function(zbk_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zbk_core GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
    ZBK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZBK_BINARY_DIR="${PROJECT_BINARY_DIR}"
    ZBK_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata")
  if(TARGET zbk_test_pch)
    target_precompile_headers(${name} REUSE_FROM zbk_test_pch)
  endif()
  set(props TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  # Each program lists its cases when ctest starts; on a slow machine busy with other tests that can take
  # longer than the default 5 s, and a program that fails to list would lose all its cases.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()

# zbk_add_fuzzer(<name> SOURCES <files...>)
# A libFuzzer harness, built only with ZBK_FUZZ=ON under clang.
function(zbk_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE zbk_core)
  set_property(GLOBAL APPEND PROPERTY ZBK_FUZZERS ${name})
endfunction()

# zbk_add_netns_test(<name> HOSTS <n> COMMAND <command...> [LABELS <labels...>])
# Runs the command with a private network of <n> namespaces made by tests/netns/netns.sh ("with" mode):
# ZBK_NETNS_<i> and ZBK_NETNS_ADDR_<i> name host i and its address; the network is removed afterwards
# however the command ends, and every run gets its own names, so such tests may run in parallel.
function(zbk_add_netns_test name)
  cmake_parse_arguments(ARG "" "HOSTS" "COMMAND;LABELS" ${ARGN})
  add_test(NAME ${name}
    COMMAND /bin/bash ${PROJECT_SOURCE_DIR}/tests/netns/netns.sh with ${ARG_HOSTS} -- ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "netns;${ARG_LABELS}" TIMEOUT 300)
endfunction()
