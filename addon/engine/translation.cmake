# mrg_translation: the add-on's translator (MTranslationC) over the shared TTranslator2, the
# language packs restored from the module's resources; the packs themselves are built from
# data/morrigal/lang (mrg_language_packs, mrg_add_language_resources).
include(${CMAKE_SOURCE_DIR}/data/morrigal/lang/packs.cmake)

add_library(mrg_translation STATIC ${CMAKE_CURRENT_LIST_DIR}/translation.cpp)
target_include_directories(mrg_translation PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mrg_translation PUBLIC nv_translator mrg_domain mrg_log nv_resource)

# A module that carries the real packs as resources, as Morrigal.dll does.
add_library(mrg_translation_testmodule SHARED ${CMAKE_CURRENT_LIST_DIR}/translation_testmodule.cpp)
mrg_add_language_resources(mrg_translation_testmodule)

nv_add_test(mrg_translation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/translation_test.cpp ${CMAKE_SOURCE_DIR}/common/translator/test/pack_builder.cpp
  LIBS mrg_translation)
add_dependencies(mrg_translation_test mrg_translation_testmodule)
target_compile_definitions(mrg_translation_test PRIVATE
  MRG_LANG_MODULE="$<TARGET_FILE:mrg_translation_testmodule>"
  MRG_LANG_SOURCES="${CMAKE_SOURCE_DIR}/data/morrigal/lang")
