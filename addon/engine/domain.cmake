# Rating categories and colours, the check result, the URL-to-domain evaluator with the
# shipped pseudo-TLD list, the settings interface with the add-on's CONFIG text, and the
# built-in resources.
set(mrg_pseudo_tlds ${CMAKE_SOURCE_DIR}/data/morrigal/pseudo_tlds.txt)
set(mrg_pseudo_tlds_cpp ${CMAKE_CURRENT_BINARY_DIR}/mrg_pseudo_tlds.cpp)
add_custom_command(OUTPUT ${mrg_pseudo_tlds_cpp}
  COMMAND ${CMAKE_COMMAND} -DIN=${mrg_pseudo_tlds} -DOUT=${mrg_pseudo_tlds_cpp}
          -DFUNCTION=mrg::BuiltInPseudoTlds -P ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
  DEPENDS ${mrg_pseudo_tlds} ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
  COMMENT "Embedding the pseudo-TLD list")
# The add-on's CONFIG text (mrg_config.txt): the defaults of every setting.
set(mrg_config_text_cpp ${CMAKE_CURRENT_BINARY_DIR}/mrg_config_text.cpp)
add_custom_command(OUTPUT ${mrg_config_text_cpp}
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_LIST_DIR}/mrg_config.txt -DOUT=${mrg_config_text_cpp}
          -DFUNCTION=mrg::BuiltInConfigText -P ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mrg_config.txt ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
  COMMENT "Embedding the add-on's CONFIG text")
add_library(mrg_domain STATIC
  ${CMAKE_CURRENT_LIST_DIR}/categories.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domain_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_resources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_evaluator.cpp
  ${mrg_pseudo_tlds_cpp}
  ${mrg_config_text_cpp})
target_include_directories(mrg_domain PUBLIC ${CMAKE_SOURCE_DIR})
# nv_toolbar_cfg: the CONFIG text reader the toolbar host uses.
target_link_libraries(mrg_domain PUBLIC nv_text nv_toolbar_cfg)

nv_add_test(mrg_domain_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/domain_test.cpp LIBS mrg_domain)
