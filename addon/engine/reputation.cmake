# The network side of the engine: TCryptURL, THTTPGetSerial and the rating service client
# (mrg_rating); the Google, PhishTank and WHOIS query threads with MPhishTankInfoC
# (mrg_reputation). The checker reads the caches through mrg_wiring's AnswerCachesAdapter.
# Tests run against the reference services of tools/refservices on loopback.
find_package(OpenSSL REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_library(mrg_rating STATIC ${CMAKE_CURRENT_LIST_DIR}/crypt_url.cpp ${CMAKE_CURRENT_LIST_DIR}/http_get_serial.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rating_client.cpp)
target_include_directories(mrg_rating PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_rating PUBLIC nv_net nv_kernel mrg_xml mrg_cache mrg_locks mrg_log OpenSSL::Crypto)

add_library(mrg_reputation STATIC ${CMAKE_CURRENT_LIST_DIR}/phishtank_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reputation_threads.cpp)
target_include_directories(mrg_reputation PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_reputation PUBLIC mrg_rating mrg_cache mrg_domain)

add_library(mrg_refservice_process STATIC ${CMAKE_CURRENT_LIST_DIR}/refservice_process.cpp)
target_include_directories(mrg_refservice_process PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_refservice_process PUBLIC GTest::gtest)
target_compile_definitions(mrg_refservice_process PRIVATE
  MRG_PYTHON="${Python3_EXECUTABLE}"
  MRG_REFSERVICE_SCRIPT="${CMAKE_SOURCE_DIR}/tools/refservices/refservice.py")

nv_add_test(mrg_rating_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypt_url_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_get_serial_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rating_client_test.cpp
  LIBS mrg_rating nv_net_testserver mrg_refservice_process)
nv_add_test(mrg_reputation_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/reputation_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/phishtank_test.cpp LIBS mrg_reputation mrg_wiring mrg_refservice_process)
nv_add_fuzzer(mrg_answers_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/answers_fuzz.cpp LIBS mrg_reputation
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/testdata/answers_fuzz)
nv_add_fuzzer(mrg_crypturl_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypt_url_fuzz.cpp LIBS mrg_rating
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/testdata/crypturl_fuzz)
