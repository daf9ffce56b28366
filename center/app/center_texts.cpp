/*
 * One translator for the whole process sits in a function-local static, created by the first
 * successful InitTranslator and read by the other functions. Until it exists, the queries answer
 * with English alone at index 0 and SwitchLanguage refuses. Any exception during setup is logged,
 * not thrown.
 */
#include "center/app/center_texts.h"

#include <memory>

#include "center/ui/ui_texts.h"
#include "common/log/log.h"
#include "common/settings/settings.h"
#include "common/translator/translator.h"

namespace nvcenter {

namespace {
std::unique_ptr<nv::TTranslator2>& Translator() {
    static std::unique_ptr<nv::TTranslator2> translator;
    return translator;
}
}  // namespace

void InitTranslator() {
    auto& translator = Translator();
    // Later calls leave the existing translator as it is.
    if (translator) return;
    try {
        // The packs are the tray's: "Languages\" of the program folder.
        translator = std::make_unique<nv::TTranslator2>(nv::TrayTranslatorSettings(nv::ProgramFolder()));
        // A translator that loaded no pack is still kept and installed, with English texts only.
        if (!translator->Init()) nv::LogWarning("Center translator: no language pack loaded; texts stay English");
        translator->ChooseInitialLanguage();
        nv::SetUiTranslator(translator.get());
    } catch (...) {
        nv::LogError("Center translator: " + nv::ExceptionText(std::current_exception()));
    }
}

std::vector<std::string> LanguageNames() {
    if (!Translator()) return {"English"};
    return Translator()->LongNames();
}

int CurrentLanguageIndex() { return Translator() ? Translator()->CurrentIndex() : 0; }

bool SwitchLanguage(const std::string& longName) {
    auto& translator = Translator();
    if (!translator) return false;
    const std::vector<std::string> names = translator->LongNames();
    // A language's position among the long names is its ID; the result of SetLangID is returned as
    // is.
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == longName) return translator->SetLangID(static_cast<int>(i));
    }
    nv::LogWarning("Center translator: no language named " + longName);
    return false;
}

}  // namespace nvcenter
