// The help buttons beside labels and options: a small picture button with a question mark
// that shows a help topic. It places itself right after what it explains: after a label at
// the label's right edge plus 5 pixels; after a radio button or check box at the width of
// its caption text plus 19 pixels (the option is narrowed to end there), one pixel lower.
#pragma once

#include <functional>

#include "center/ui/pic_button.h"

class QWidget;

namespace nv {

class THelpButton : public TPicBtnUTF8 {
    Q_OBJECT
public:
    static constexpr int kSize = 16;

    // onHelp runs on a click (usually ShowHelp with the topic).
    THelpButton(QWidget* parent, std::function<void()> onHelp);

    // Moves next to a label, or next to a radio button or check box (narrowing it).
    void PlaceAfter(QWidget* control);
};

}  // namespace nv
