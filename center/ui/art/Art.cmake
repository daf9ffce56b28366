# Norvane's own pictures: SVG sources in this folder, rendered at build time by
# nv_art_render (QSvgRenderer) into the forms the programs embed.
#
# Each row: output file, SVG source, size, resource type, resource name. RCDATA pictures are
# named by the picture cache's rule (the file name with "." turned into "_"), so a window
# asks for "logo_green_big.png" and finds LOGO_GREEN_BIG_PNG.
set(NV_UI_ART_ROWS
  "logo_green_big.png|logo_green.svg|52x52|RCDATA|LOGO_GREEN_BIG_PNG"
  "logo_green_small.png|logo_green_small.svg|16x16|RCDATA|LOGO_GREEN_SMALL_PNG"
  "logo_red_big.png|logo_red.svg|52x52|RCDATA|LOGO_RED_BIG_PNG"
  "logo_red_small.png|logo_red_small.svg|16x16|RCDATA|LOGO_RED_SMALL_PNG"
  "header_green.jpg|header_green.svg|440x24|RCDATA|HEADER_GREEN_JPG"
  "close_green.png|close_green.svg|14x14|RCDATA|CLOSE_GREEN_PNG"
  "close_green_over.png|close_green_over.svg|14x14|RCDATA|CLOSE_GREEN_OVER_PNG"
  "close_green_press.png|close_green_press.svg|14x14|RCDATA|CLOSE_GREEN_PRESS_PNG"
  "close_red.png|close_red.svg|14x14|RCDATA|CLOSE_RED_PNG"
  "close_red_over.png|close_red_over.svg|14x14|RCDATA|CLOSE_RED_OVER_PNG"
  "close_red_press.png|close_red_press.svg|14x14|RCDATA|CLOSE_RED_PRESS_PNG"
  "help.png|help.svg|16x16|RCDATA|HELP_PNG"
  "help_over.png|help_over.svg|16x16|RCDATA|HELP_OVER_PNG"
  "shield_ok.png|tray_icon.svg|48x48|RCDATA|SHIELD_OK_PNG"
  "shield_warn.png|tray_warn.svg|48x48|RCDATA|SHIELD_WARN_PNG"
  "shield_off.png|tray_dis.svg|48x48|RCDATA|SHIELD_OFF_PNG"
  "shield_err.png|tray_err.svg|48x48|RCDATA|SHIELD_ERR_PNG"
  "tab.png|tab.svg|196x64|RCDATA|TAB_PNG"
  "tab_over.png|tab_over.svg|196x64|RCDATA|TAB_OVER_PNG"
  "tab_down.png|tab_down.svg|196x64|RCDATA|TAB_DOWN_PNG"
  "hclogo_mask.bmp|hclogo_mask.svg|60x60|BITMAP|HCLOGO_MASK"
  "tray_icon.ico|tray_icon.svg|32x32|ICON|TRAY_ICON"
  "tray_warn.ico|tray_warn.svg|32x32|ICON|TRAY_WARN"
  "tray_dis.ico|tray_dis.svg|32x32|ICON|TRAY_DIS"
  "tray_err.ico|tray_err.svg|32x32|ICON|TRAY_ERR")

# Included by the top CMakeLists, so programs in every folder can embed the art.
set(NV_UI_ART_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(NV_UI_ART_DIR ${CMAKE_BINARY_DIR}/center/ui/art)

# Splits a row into out, svg, size, type and name in the caller's scope.
macro(_nv_art_row row)
  string(REPLACE "|" ";" _fields "${row}")
  list(GET _fields 0 out)
  list(GET _fields 1 svg)
  list(GET _fields 2 size)
  list(GET _fields 3 type)
  list(GET _fields 4 name)
endmacro()

# nv_art_pictures(<target> <svg dir> <out dir> <rows>...): a target that renders rows of
# this form from the SVG folder into the output folder (any folder's own pictures).
function(nv_art_pictures target source_dir out_dir)
  set(outputs "")
  foreach(row ${ARGN})
    _nv_art_row("${row}")
    add_custom_command(OUTPUT ${out_dir}/${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND nv_art_render ${source_dir}/${svg} ${out_dir}/${out} ${size}
      DEPENDS nv_art_render ${source_dir}/${svg}
      COMMENT "Rendering ${out}"
      VERBATIM)
    list(APPEND outputs ${out_dir}/${out})
  endforeach()
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()

# nv_embed_art(<program> <art target> <out dir> <rows>...): embeds rendered rows as resources.
function(nv_embed_art target art_target out_dir)
  set(triples "")
  foreach(row ${ARGN})
    _nv_art_row("${row}")
    list(APPEND triples ${name} ${type} ${out_dir}/${out})
  endforeach()
  nv_add_resources(${target} ${triples})
  add_dependencies(${target} ${art_target})
endfunction()

# The renderer and the target that makes every picture (called once, in center/ui).
function(_nv_define_ui_art)
  add_executable(nv_art_render ${NV_UI_ART_SOURCE_DIR}/tool/art_render.cpp)
  target_link_libraries(nv_art_render PRIVATE Qt6::Gui Qt6::Svg)
  nv_art_pictures(nv_ui_art ${NV_UI_ART_SOURCE_DIR} ${NV_UI_ART_DIR} ${NV_UI_ART_ROWS})
endfunction()

# nv_add_ui_art(<target>): embeds every picture of the look in an executable.
function(nv_add_ui_art target)
  nv_embed_art(${target} nv_ui_art ${NV_UI_ART_DIR} ${NV_UI_ART_ROWS})
endfunction()
