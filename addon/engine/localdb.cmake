# The user's own domain settings (TLocalDatabase): library, tests, reader fuzzer.
add_library(mrg_localdb STATIC ${CMAKE_CURRENT_LIST_DIR}/local_database.cpp)
target_include_directories(mrg_localdb PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_localdb PUBLIC mrg_locks mrg_xml mrg_crypt mrg_log nv_text)

# Programs that log link the shared log module.
nv_add_test(mrg_localdb_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_database_test.cpp LIBS mrg_localdb)
nv_add_fuzzer(mrg_localdb_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_database_fuzz.cpp LIBS mrg_localdb
CORPUS ${CMAKE_CURRENT_LIST_DIR}/testdata/localdb_fuzz)
