# MConfigC over the toolbar host's plug-in server object, the shared settings for threads,
# branding, and the add-on's CONFIG text (mrg_config.txt, embedded).
if(TARGET nv_toolbar_cfg AND TARGET mrg_domain)
  set(mrg_config_text_cpp ${CMAKE_CURRENT_BINARY_DIR}/mrg_config_text.cpp)
  add_custom_command(OUTPUT ${mrg_config_text_cpp}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_LIST_DIR}/mrg_config.txt -DOUT=${mrg_config_text_cpp}
            -DFUNCTION=mrg::BuiltInConfigText -P ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mrg_config.txt ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
    COMMENT "Embedding the add-on's CONFIG text")
  add_library(mrg_config STATIC ${CMAKE_CURRENT_LIST_DIR}/mconfig.cpp ${CMAKE_CURRENT_LIST_DIR}/shared_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/branding.cpp ${mrg_config_text_cpp})
  target_include_directories(mrg_config PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(mrg_config PUBLIC nv_toolbar_cfg nv_com nv_registry mrg_domain mrg_log)

  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/mconfig_test.cpp AND TARGET nv_log)
    nv_add_test(mrg_config_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mconfig_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/branding_test.cpp LIBS mrg_config)
  endif()
endif()
