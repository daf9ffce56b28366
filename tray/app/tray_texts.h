// The tray program's translator: it loads the tray's language packs and hands them to the
// windows' texts (center/ui/ui_texts.h), so every window and menu text passes through it.
#pragma once

#include <QString>

class QWidget;

#include "center/ui/ui_texts.h"
#include "tray/logic/tr_text.h"

namespace nvtray {

// Loads the language packs of the program folder once and sets them as the windows'
// translator. Without packs every text stays English (logged).
void InitTranslator();

// A text of the logic, translated by its key.
inline QString Tr(const nv::TrText& text) {
    return nv::Tr(QString::fromStdString(text.english), QString::fromStdString(text.key));
}
inline QString Tr(const char* english, const char* key) { return nv::Tr(english, key); }

// The text size of the tray's windows: 8 points at 96 dots per inch, so that their texts fit
// the panels of the look (420 pixels wide).
inline constexpr int kWindowTextPixels = 11;
// Gives the window and its children that text size.
void UseWindowTextSize(QWidget* window);

}  // namespace nvtray
