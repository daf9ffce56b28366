// One language the translator offers.
#pragma once

#include <string>

namespace nv {

struct TLangInfo {
    std::string PackFile;   // file name of the pack in the languages folder; empty for the built-in English
    std::string LongName;   // "Deutsch"
    std::string ShortName;  // ISO 639 code, "de"
    std::string Version;    // "1.0.0.4"
    bool UTF8 = true;       // the pack's texts are UTF-8 (else Windows-1252)
};

// The built-in English entry that every list starts with.
inline TLangInfo BuiltInEnglish() { return TLangInfo{"", "English", "en", "1.0.0.0", true}; }

}  // namespace nv
