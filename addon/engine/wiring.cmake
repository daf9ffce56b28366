# The checker wired to the engine's stores (classifier, user settings, answer caches) and
# MMutexC, the engine's mutex and decoding lock.
add_library(mrg_wiring STATIC ${CMAKE_CURRENT_LIST_DIR}/checker_wiring.cpp ${CMAKE_CURRENT_LIST_DIR}/mutex.cpp)
target_include_directories(mrg_wiring PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_wiring PUBLIC mrg_checker mrg_wfilter mrg_localdb mrg_cache mrg_crypt nv_kernel mrg_log)

nv_add_test(mrg_wiring_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wiring_test.cpp LIBS mrg_wiring mrg_config)
target_compile_definitions(mrg_wiring_test PRIVATE
  NV_WFILTER_DAT="${CMAKE_SOURCE_DIR}/data/morrigal/wfilter/wfilter.dat"
  NV_WFILTER_SAMPLES="${CMAKE_CURRENT_LIST_DIR}/testdata/wfilter")
