# The engine's file codecs: library, tests, reader fuzzers.
add_library(mrg_crypt STATIC ${CMAKE_CURRENT_LIST_DIR}/crypt_zlib.cpp ${CMAKE_CURRENT_LIST_DIR}/crypt_stream.cpp)
target_include_directories(mrg_crypt PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_crypt PUBLIC ZLIB::ZLIB)

nv_add_test(mrg_crypt_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypt_test.cpp LIBS mrg_crypt ZLIB::ZLIB)
nv_add_fuzzer(mrg_crypt_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypt_fuzz.cpp LIBS mrg_crypt
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/testdata/crypt_fuzz)
