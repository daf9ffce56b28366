# The database updater (MMRGUpdaterC) and the indexer thread.
add_library(mrg_updater STATIC ${CMAKE_CURRENT_LIST_DIR}/updater.cpp)
target_include_directories(mrg_updater PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_updater PUBLIC mrg_checker mrg_xml mrg_locks mrg_log Threads::Threads)

# The transport over the rating service client.
add_library(mrg_updater_transport STATIC ${CMAKE_CURRENT_LIST_DIR}/updater_transport.cpp)
target_include_directories(mrg_updater_transport PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_updater_transport PUBLIC mrg_updater mrg_rating)
nv_add_test(mrg_updater_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_service_test.cpp
  LIBS mrg_updater_transport mrg_config nv_archive mrg_refservice_process)

nv_add_test(mrg_updater_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_test.cpp LIBS mrg_updater mrg_config nv_archive)
