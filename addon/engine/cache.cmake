# Locks, clock and answer caches: libraries, tests and the cache reader fuzzer.
add_library(mrg_locks STATIC ${CMAKE_CURRENT_LIST_DIR}/engine_clock.cpp ${CMAKE_CURRENT_LIST_DIR}/mcritic.cpp)
target_include_directories(mrg_locks PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_locks PUBLIC mrg_log Threads::Threads)

add_library(mrg_cache STATIC ${CMAKE_CURRENT_LIST_DIR}/local_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cache_entries.cpp ${CMAKE_CURRENT_LIST_DIR}/domains_answers.cpp)
target_include_directories(mrg_cache PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_cache PUBLIC mrg_locks mrg_crypt mrg_log nv_text)

# Programs that log link the shared log module.
nv_add_test(mrg_locks_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcritic_test.cpp LIBS mrg_locks)
nv_add_test(mrg_cache_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_cache_test.cpp
${CMAKE_CURRENT_LIST_DIR}/domains_answers_test.cpp LIBS mrg_cache)
nv_add_fuzzer(mrg_cache_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_cache_fuzz.cpp LIBS mrg_cache
CORPUS ${CMAKE_CURRENT_LIST_DIR}/testdata/cache_fuzz)
