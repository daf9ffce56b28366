# The engine's XML reader and writer: library, tests, fuzzer.
add_library(mrg_xml STATIC ${CMAKE_CURRENT_LIST_DIR}/xml_parser.cpp)
target_include_directories(mrg_xml PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_xml PUBLIC mrg_log nv_text)

# Programs that log link the shared log module.
nv_add_test(mrg_xml_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_parser_test.cpp LIBS mrg_xml mrg_crypt)
nv_add_fuzzer(mrg_xml_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_parser_fuzz.cpp LIBS mrg_xml
CORPUS ${CMAKE_CURRENT_LIST_DIR}/testdata/xml_fuzz)
