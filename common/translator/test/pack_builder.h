// Language packs for the tests: real cabinets written by our cabinet writer.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/translator/translator.h"

namespace trtest {

// "info.ini": section "Main"; utf8 < 0 leaves the flag out.
std::string InfoIni(const std::string& shortName, const std::string& longName, const std::string& version, int utf8 = -1);
// "language.ini": section "Main" with one line per English text (key = its translation
// key, value encoded), plus further sections of name=value lines written as given.
std::string LanguageIni(const std::vector<std::pair<std::string, std::string>>& translations,
                        const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& sections = {},
                        nv::TEscapes escapes = nv::TEscapes::Basic);
// A cabinet with the members {name, bytes}.
void WriteCab(const std::filesystem::path& cab, const std::vector<std::pair<std::string, std::string>>& members);
void WritePack(const std::filesystem::path& cab, const std::string& infoIni, const std::string& languageIni);
void WriteFile(const std::filesystem::path& file, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& file);

// Collects the lines a translator logs.
class LogLines {
public:
    std::function<void(int, std::string_view)> Sink() {
        return [this](int level, std::string_view text) {
            std::lock_guard<std::mutex> hold(lock_);
            lines_.emplace_back(level, std::string(text));
        };
    }
    bool Has(int level, std::string_view part) const;
    std::string All() const;

private:
    mutable std::mutex lock_;  // guards lines_
    std::vector<std::pair<int, std::string>> lines_;
};

}  // namespace trtest
