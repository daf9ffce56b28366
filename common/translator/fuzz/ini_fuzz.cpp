// The readers of "language.ini" and "info.ini" on any bytes: parse, look values up the
// way the translator does, and decode every value with both escape sets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/translator/ini_text.h"
#include "common/translator/translation_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    nv::TIniText ini;
    if (!ini.Parse(text)) return 0;
    (void)ini.ReadString("main", "ShortName", "");
    (void)ini.ReadString("Main", "LongName", "");
    (void)ini.ReadInteger("main", "UTF8", 1);
    (void)ini.Read("main", nv::TranslationKey("Safe"));
    for (const char* section : {"main", "Main", "PAGE1", "NotifyForm"}) {
        if (const auto* lines = ini.SectionLines(section)) {
            for (const auto& [name, value] : *lines) {
                std::string basic = nv::DecodeTranslation(value, nv::TEscapes::Basic);
                std::string extended = nv::DecodeTranslation(value, nv::TEscapes::Extended);
                (void)nv::Utf8ToUtf16(extended);
                (void)nv::Cp1252ToUtf8(basic);
                (void)nv::WrapHint(basic);
                // Encoding a decoded value gives it back.
                if (nv::DecodeTranslation(nv::EncodeTranslation(extended, nv::TEscapes::Extended), nv::TEscapes::Extended) != extended) {
                    __builtin_trap();
                }
            }
        }
    }
    return 0;
}
