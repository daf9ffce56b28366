#include "tray/app/tray_texts.h"

#include <QWidget>
#include <memory>

#include "common/log/log.h"
#include "common/settings/settings.h"
#include "common/translator/translator.h"

namespace nvtray {

void InitTranslator() {
    // Made once on the GUI thread and kept for the life of the program.
    static std::unique_ptr<nv::TTranslator2> translator;
    if (translator) return;
    try {
        translator = std::make_unique<nv::TTranslator2>(nv::TrayTranslatorSettings(nv::ProgramFolder()));
        if (!translator->Init()) nv::LogWarning("Tray translator: no language pack loaded; texts stay English");
        // The stored "Language", else the desktop's.
        translator->ChooseInitialLanguage();
        nv::SetUiTranslator(translator.get());
    } catch (...) {
        nv::LogError("Tray translator: " + nv::ExceptionText(std::current_exception()));
    }
}

void UseWindowTextSize(QWidget* window) {
    // Through the style sheet: a window with one gives its controls their fonts from it.
    window->setStyleSheet(window->styleSheet() +
                          QString("QLabel, QAbstractButton, QComboBox, QComboBox QAbstractItemView { font-size: %1px; }")
                              .arg(kWindowTextPixels));
}

}  // namespace nvtray
