# The page classifier: library, tests, reader fuzzer and scoring benchmark.
add_library(mrg_wfilter STATIC data_source.cpp web_filter.cpp)
target_include_directories(mrg_wfilter PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_wfilter PUBLIC nv_hash mrg_log)

# Programs that log link the shared log module.
nv_add_test(mrg_wfilter_test SOURCES web_filter_test.cpp LIBS mrg_wfilter)
target_compile_definitions(mrg_wfilter_test PRIVATE
NV_WFILTER_DAT="${CMAKE_SOURCE_DIR}/data/morrigal/wfilter/wfilter.dat"
NV_WFILTER_SAMPLES="${CMAKE_CURRENT_SOURCE_DIR}/testdata/wfilter")
nv_add_fuzzer(mrg_wfilter_fuzz SOURCES web_filter_fuzz.cpp LIBS mrg_wfilter
CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/wfilter_fuzz)
nv_add_benchmark(mrg_wfilter_bench SOURCES web_filter_bench.cpp LIBS mrg_wfilter)
if(TARGET mrg_wfilter_bench)
target_compile_definitions(mrg_wfilter_bench PRIVATE
  NV_WFILTER_DAT="${CMAKE_SOURCE_DIR}/data/morrigal/wfilter/wfilter.dat")
endif()
add_dependencies(mrg_wfilter_test wfilter-train)
