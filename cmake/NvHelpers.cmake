# Helpers that every module's CMakeLists uses, so tests, fuzzers and benchmarks are built alike.
include(GoogleTest)

# nv_add_test(name SOURCES a.cpp ... LIBS lib ... [TIMEOUT seconds])
# A GoogleTest binary; each test case becomes one CTest test, so cases run in parallel.
# TIMEOUT (default 120) is each case's limit, for cases that wait on real time.
function(nv_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} nv_testing GTest::gtest GTest::gmock GTest::gtest_main)
  # The fuzz preset runs the fuzz targets only: its unit tests are defined but not built.
  if(NV_FUZZ)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# nv_add_fuzzer(name SOURCES a.cpp ... LIBS lib ... CORPUS dir)
# With NV_FUZZ a libFuzzer binary, run by CTest for a bounded time over its seed corpus.
# Without it the same LLVMFuzzerTestOneInput is linked to a driver that replays the seed
# corpus, so every build checks that the seeds still pass.
function(nv_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(NV_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set(run_args -max_total_time=20 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
    if(F_CORPUS)
      set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
      add_test(NAME ${name}
               COMMAND ${CMAKE_COMMAND} -E env ${CMAKE_SOURCE_DIR}/scripts/run-fuzzer.sh
                       $<TARGET_FILE:${name}> ${work} ${F_CORPUS} ${run_args})
    else()
      add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}> ${run_args})
    endif()
  else()
    target_link_libraries(${name} PRIVATE nv_fuzz_replay)
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}> ${F_CORPUS})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

# nv_add_benchmark(name SOURCES a.cpp ... LIBS lib ...)
# Google Benchmark binaries are built by the default preset and run by scripts/bench.sh,
# never by CTest.
function(nv_add_benchmark name)
  if(NOT NV_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# nv_add_resources and nv_add_version_resource: resources embedded in our ELF files.
include(${CMAKE_CURRENT_LIST_DIR}/../platform/resource/Resources.cmake)
