# The engine's XML reader and writer: library, tests, fuzzer.
add_library(mrg_xml STATIC ${CMAKE_CURRENT_LIST_DIR}/xml_parser.cpp)
target_include_directories(mrg_xml PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_xml PUBLIC mrg_log)
