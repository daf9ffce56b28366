# TFileResourceReader and TFileVersion (resource.h).
add_library(nv_sys_resource STATIC ${CMAKE_CURRENT_LIST_DIR}/resource.cpp)
target_include_directories(nv_sys_resource PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(nv_sys_resource PUBLIC nv_resource PRIVATE nv_drives)
target_link_libraries(nv_sys_resource PRIVATE nv_log)

nv_add_test(nv_sys_resource_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/resource_test.cpp
            LIBS nv_sys_resource nv_drives nv_resource_testlib)
# The test library inside the test: a resource that is itself a module with resources.
nv_add_resources(nv_sys_resource_test
  BIN_LIB RCDATA $<TARGET_FILE:nv_resource_testlib>
  CONFIG RCDATA ${CMAKE_SOURCE_DIR}/platform/resource/testdata/config.txt)
nv_add_version_resource(nv_sys_resource_test
  PRODUCT "Norvane" DESCRIPTION "Norvane" COMPANY "Norvane Software"
  ORIGINAL "Norvane.exe" VERSION 1.0.0.62 COMMENTS "sys test")
target_compile_definitions(nv_sys_resource_test PRIVATE
  NV_TESTLIB_PATH="$<TARGET_FILE:nv_resource_testlib>"
  NV_CONFIG_PATH="${CMAKE_SOURCE_DIR}/platform/resource/testdata/config.txt")
