#include "tray/app/tray_texts.h"

#include <memory>
#include <mutex>

#include "common/log/log.h"
#include "common/settings/settings.h"
#include "common/translator/translator.h"

namespace nvtray {
namespace {

std::mutex translatorLock;  // guards translator (made once, then only read)
std::unique_ptr<nv::TTranslator2> translator;

const nv::TTranslator2* Translator() {
    std::lock_guard lock(translatorLock);
    return translator.get();
}

}  // namespace

void InitTranslator() {
    std::lock_guard lock(translatorLock);
    if (translator) return;
    try {
        auto made = std::make_unique<nv::TTranslator2>(nv::TrayTranslatorSettings(nv::ProgramFolder()));
        if (!made->Init()) nv::LogWarning("Tray translator: no language pack loaded; texts stay English");
        translator = std::move(made);
    } catch (...) {
        nv::LogError("Tray translator: " + nv::ExceptionText(std::current_exception()));
    }
}

std::string LanguageCode() {
    const nv::TTranslator2* t = Translator();
    std::string code = t != nullptr && t->Loaded() ? t->CurrentShortName() : std::string();
    return code.empty() ? "en" : code;
}

QString Tr(std::string_view english, std::string_view key) {
    const nv::TTranslator2* t = Translator();
    if (t == nullptr) return QString::fromUtf8(english.data(), static_cast<qsizetype>(english.size()));
    return QString::fromStdString(t->Tr(english, key));
}

QString Tr(const nv::TrText& text) { return Tr(text.english, text.key); }

}  // namespace nvtray
