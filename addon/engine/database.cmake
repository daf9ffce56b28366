# The local domain database (MDomainDatabaseC), the domain checker and the data check.
add_library(mrg_database STATIC ${CMAKE_CURRENT_LIST_DIR}/domain_database.cpp ${CMAKE_CURRENT_LIST_DIR}/domain_file_writer.cpp)
target_include_directories(mrg_database PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_database PUBLIC mrg_crypt mrg_xml mrg_log nv_hash nv_text)

add_library(mrg_checker STATIC ${CMAKE_CURRENT_LIST_DIR}/domain_checker.cpp ${CMAKE_CURRENT_LIST_DIR}/data_check.cpp)
target_include_directories(mrg_checker PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_checker PUBLIC mrg_database mrg_domain mrg_crypt mrg_log)

nv_add_test(mrg_database_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/domain_database_test.cpp
  LIBS mrg_database nv_hash)

nv_add_test(mrg_checker_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/domain_checker_test.cpp LIBS mrg_checker)

nv_add_fuzzer(mrg_database_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/database_fuzz.cpp LIBS mrg_database
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/testdata/database_fuzz)

nv_add_benchmark(mrg_database_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/database_bench.cpp LIBS mrg_checker)
