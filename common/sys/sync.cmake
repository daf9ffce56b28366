# TEvent, TGlobalEvent, TMutex and TCriticalSection (sync.h).
add_library(nv_sys_sync STATIC ${CMAKE_CURRENT_LIST_DIR}/sync.cpp)
target_include_directories(nv_sys_sync PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(nv_sys_sync PUBLIC nv_kernel)
target_link_libraries(nv_sys_sync PRIVATE nv_log)

nv_add_test(nv_sys_sync_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp LIBS nv_sys_sync)
# The test runs nvadm as another user.
add_dependencies(nv_sys_sync_test nvadm)
