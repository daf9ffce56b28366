# Morrigal's window pictures: SVG sources in this folder rendered at build time by
# nv_art_render into PNG files embedded as RCDATA resources, named as the windows ask for
# them (the picture cache turns "warn_back_gray.png" into WARN_BACK_GRAY_PNG, and a bare
# "WARN_BACK_GRAY" into itself).
# Each row: output file, SVG source, size, resource type, resource name (the rows of
# center/ui/art/Art.cmake).
set(MRG_WINDOW_ART_ROWS
  "warn_back_gray.png|back_gray.svg|289x272|RCDATA|WARN_BACK_GRAY"
  "warn_back_green.png|back_green.svg|289x272|RCDATA|WARN_BACK_GREEN"
  "warn_back_yellow.png|back_yellow.svg|289x272|RCDATA|WARN_BACK_YELLOW"
  "warn_back_red.png|back_red.svg|289x272|RCDATA|WARN_BACK_RED"
  "navig_red.png|back_red.svg|441x347|RCDATA|NAVIG_RED"
  "navig_yellow.png|back_yellow.svg|441x347|RCDATA|NAVIG_YELLOW"
  "rateform_back.png|back_blue.svg|380x420|RCDATA|RATEFORM_BACK"
  "enablerating_back.png|back_blue.svg|420x230|RCDATA|ENABLERATING_BACK"
  "enable_search_results.png|back_blue.svg|360x230|RCDATA|ENABLE_SEARCH_RESULTS"
  "allsearchdialog.png|back_blue.svg|363x327|RCDATA|ALLSEARCHDIALOG"
  "thankyou_back.png|back_green.svg|425x473|RCDATA|THANKYOU_BACK"
  "update.png|back_green_short.svg|366x151|RCDATA|UPDATE"
  "shield_gray.png|shield_gray.svg|32x32|RCDATA|SHIELD_GRAY"
  "shield_green.png|shield_green.svg|32x32|RCDATA|SHIELD_GREEN"
  "shield_yellow.png|shield_yellow.svg|32x32|RCDATA|SHIELD_YELLOW"
  "shield_red.png|shield_red.svg|32x32|RCDATA|SHIELD_RED"
  "button_gray32.png|shield_gray.svg|32x32|RCDATA|BUTTON_GRAY32"
  "button_green32.png|shield_green.svg|32x32|RCDATA|BUTTON_GREEN32"
  "button_yellow32.png|shield_yellow.svg|32x32|RCDATA|BUTTON_YELLOW32"
  "button_red32.png|shield_red.svg|32x32|RCDATA|BUTTON_RED32"
  "button_nodb.png|shield_nodb.svg|32x32|RCDATA|BUTTON_NODB"
  "thankyou_shield_green.png|shield_green.svg|24x24|RCDATA|THANKYOU_SHIELD_GREEN"
  "thankyou_shield_yellow.png|shield_yellow.svg|24x24|RCDATA|THANKYOU_SHIELD_YELLOW"
  "thankyou_shield_red.png|shield_red.svg|24x24|RCDATA|THANKYOU_SHIELD_RED"
  "thankyou_rate.png|star.svg|24x24|RCDATA|THANKYOU_RATE"
  "star_bmp.png|star.svg|16x16|RCDATA|STAR_BMP"
  "hour_gray.png|hourglass.svg|16x16|RCDATA|HOUR_GRAY"
  "hour_green.png|hourglass.svg|16x16|RCDATA|HOUR_GREEN"
  "hour_yellow.png|hourglass.svg|16x16|RCDATA|HOUR_YELLOW"
  "hour_yellow_navig.png|hourglass.svg|16x16|RCDATA|HOUR_YELLOW_NAVIG"
  "hour_gray_small.png|hourglass.svg|12x12|RCDATA|HOUR_GRAY_SMALL"
  "arrow_down.png|arrow_down.svg|12x12|RCDATA|ARROW_DOWN"
  "arrow_up.png|arrow_up.svg|12x12|RCDATA|ARROW_UP"
  "icon_heavy.png|load_heavy.svg|16x16|RCDATA|ICON_HEAVY"
  "icon_strong.png|load_strong.svg|16x16|RCDATA|ICON_STRONG"
  "icon_medium.png|load_medium.svg|16x16|RCDATA|ICON_MEDIUM"
  "icon_minimal.png|load_minimal.svg|16x16|RCDATA|ICON_MINIMAL"
  "icon_phishing.png|icon_phishing.svg|16x16|RCDATA|ICON_PHISHING"
  "icon_phishing_dis.png|icon_phishing_dis.svg|16x16|RCDATA|ICON_PHISHING_DIS"
  "icon_pornography.png|icon_pornography.svg|16x16|RCDATA|ICON_PORNOGRAPHY"
  "icon_pornography_dis.png|icon_pornography_dis.svg|16x16|RCDATA|ICON_PORNOGRAPHY_DIS"
  "icon_spam.png|icon_spam.svg|16x16|RCDATA|ICON_SPAM"
  "icon_spam_dis.png|icon_spam_dis.svg|16x16|RCDATA|ICON_SPAM_DIS"
  "icon_spyware.png|icon_spyware.svg|16x16|RCDATA|ICON_SPYWARE"
  "icon_spyware_dis.png|icon_spyware_dis.svg|16x16|RCDATA|ICON_SPYWARE_DIS"
  "icon_warez.png|icon_warez.svg|16x16|RCDATA|ICON_WAREZ"
  "icon_warez_dis.png|icon_warez_dis.svg|16x16|RCDATA|ICON_WAREZ_DIS"
  "icon_adnetwork.png|icon_adnetwork.svg|16x16|RCDATA|ICON_ADNETWORK"
  "icon_adnetwork_dis.png|icon_adnetwork_dis.svg|16x16|RCDATA|ICON_ADNETWORK_DIS"
  "icon_popup.png|icon_popup.svg|16x16|RCDATA|ICON_POPUP"
  "icon_popup_dis.png|icon_popup_dis.svg|16x16|RCDATA|ICON_POPUP_DIS")

set(MRG_WINDOW_ART_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(MRG_WINDOW_ART_DIR ${CMAKE_BINARY_DIR}/addon/browser/windows/art)

# mrg_add_window_art(<target>): embeds Morrigal's window pictures in a program or module.
function(mrg_add_window_art target)
  if(NOT TARGET mrg_window_art)
    nv_art_pictures(mrg_window_art ${MRG_WINDOW_ART_SOURCE_DIR} ${MRG_WINDOW_ART_DIR} ${MRG_WINDOW_ART_ROWS})
  endif()
  nv_embed_art(${target} mrg_window_art ${MRG_WINDOW_ART_DIR} ${MRG_WINDOW_ART_ROWS})
endfunction()
