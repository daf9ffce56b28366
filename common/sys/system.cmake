# Folders, version, processes, users and privileges.
add_library(nv_sys STATIC system_paths.cpp os_version.cpp process_utils.cpp)
target_include_directories(nv_sys PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(nv_sys PUBLIC nv_machine nv_process nv_registry nv_log)
nv_add_test(nv_sys_test SOURCES system_paths_test.cpp os_version_test.cpp process_utils_test.cpp LIBS nv_sys)
