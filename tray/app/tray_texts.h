// The tray program's translator: every text a window or the menu shows passes through it at
// display time, by its key and its English form.
#pragma once

#include <QString>
#include <string_view>

#include "tray/logic/tr_text.h"

namespace nvtray {

// Loads the language packs of the program folder (once; later calls do nothing). Without
// packs every text stays English.
void InitTranslator();
// The language code of the current pack ("en" when none).
std::string LanguageCode();

QString Tr(const nv::TrText& text);
QString Tr(std::string_view english, std::string_view key);

}  // namespace nvtray
