# MConfigC over the toolbar host's plug-in server object, the shared settings for threads,
# branding, and the add-on's CONFIG text (mrg_config.txt, embedded).
# The CONFIG text itself is embedded in mrg_domain, beside the settings interface.
add_library(mrg_config STATIC ${CMAKE_CURRENT_LIST_DIR}/mconfig.cpp ${CMAKE_CURRENT_LIST_DIR}/shared_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/branding.cpp)
target_include_directories(mrg_config PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_config PUBLIC nv_toolbar_cfg nv_com nv_registry mrg_domain mrg_log)

nv_add_test(mrg_config_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mconfig_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/branding_test.cpp LIBS mrg_config)
