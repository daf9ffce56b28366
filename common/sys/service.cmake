# TService (service.h): the programs' client of the service control manager.
add_library(nv_sys_service STATIC ${CMAKE_CURRENT_LIST_DIR}/service.cpp)
target_include_directories(nv_sys_service PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(nv_sys_service PUBLIC nv_scm PRIVATE nv_registry nv_drives)
target_link_libraries(nv_sys_service PRIVATE nv_log)

nv_add_test(nv_sys_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_test.cpp LIBS nv_sys_service nv_machine)
# The tests install and run the manager's test service program.
add_dependencies(nv_sys_service_test scm_test_service)
