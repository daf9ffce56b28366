# Morrigal's language packs, built from the source texts of this folder by mrglang (keys are
# our Hash32 of each English text): one cabinet per language with "info.ini" and
# "language.ini", and the version list "VERSIONS_TXT". Included by addon/engine/translation.
#
# mrg_add_language_resources(<target>) embeds the packs and the version list as the RCDATA
# resources the add-on's translator restores (BKMRG_EN, BKMRG_DE_CAB, BKMRG_ES_CAB,
# VERSIONS_TXT) in an executable or shared library.
if(NOT TARGET nv_translator)
  return()
endif()

set(MRG_LANG_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(MRG_LANG_OUTPUT_DIR ${CMAKE_BINARY_DIR}/data/morrigal/lang)
# Language file -> resource name and pack file name. The pack file of a resource is its
# name without "_CAB" (BKMRG_DE_CAB -> BKMRG_DE.cab), as the translator names it.
set(MRG_LANGUAGES en de es)
set(mrg_lang_resources "")
set(mrg_lang_outputs "")
set(mrg_lang_sources ${MRG_LANG_SOURCE_DIR}/texts.txt ${MRG_LANG_SOURCE_DIR}/pages.txt)
foreach(lang ${MRG_LANGUAGES})
  set(src ${MRG_LANG_SOURCE_DIR}/${lang}.txt)
  file(STRINGS ${src} resource_line REGEX "^@Resource\t")
  string(REGEX REPLACE "^@Resource\t" "" resource "${resource_line}")
  string(REGEX REPLACE "_CAB$" "" pack "${resource}")
  set(out ${MRG_LANG_OUTPUT_DIR}/${pack}.cab)
  add_custom_command(OUTPUT ${out}
    COMMAND mrglang pack ${MRG_LANG_SOURCE_DIR}/texts.txt ${MRG_LANG_SOURCE_DIR}/pages.txt ${src} ${out}
    DEPENDS mrglang ${src} ${mrg_lang_sources}
    COMMENT "Building the language pack ${pack}.cab"
    VERBATIM)
  list(APPEND mrg_lang_outputs ${out})
  list(APPEND mrg_lang_resources ${resource} RCDATA ${out})
  list(APPEND mrg_lang_sources ${src})
endforeach()
# The version list also names the browser component package (no language).
set(MRG_LANG_VERSIONS ${MRG_LANG_OUTPUT_DIR}/VERSIONS_TXT.txt)
set(mrg_lang_files "")
foreach(lang ${MRG_LANGUAGES})
  list(APPEND mrg_lang_files ${MRG_LANG_SOURCE_DIR}/${lang}.txt)
endforeach()
add_custom_command(OUTPUT ${MRG_LANG_VERSIONS}
  COMMAND mrglang versions ${MRG_LANG_VERSIONS} ${mrg_lang_files} BKMRG_FF=1.0.0.46
  DEPENDS mrglang ${mrg_lang_files}
  COMMENT "Writing the language pack version list"
  VERBATIM)
list(APPEND mrg_lang_resources VERSIONS_TXT RCDATA ${MRG_LANG_VERSIONS})
add_custom_target(mrg_language_packs ALL DEPENDS ${mrg_lang_outputs} ${MRG_LANG_VERSIONS})
set_property(GLOBAL PROPERTY MRG_LANGUAGE_RESOURCES "${mrg_lang_resources}")

function(mrg_add_language_resources target)
  get_property(resources GLOBAL PROPERTY MRG_LANGUAGE_RESOURCES)
  nv_add_resources(${target} ${resources})
  add_dependencies(${target} mrg_language_packs)
endfunction()
