/*
 * Reads the source text files of a language pack and turns one language's file into the two INI
 * texts of the pack. Lines splits a file into lines with the CR removed. Skip, Section, SplitTab
 * and Field then classify and decode each line, throwing SourceError with the file and the 1-based
 * line number on bad input. ReadTexts builds the English reference lists, and ReadLanguage builds
 * the header and the translations. LanguageIni walks the reference lists in order, takes each
 * translation from the Language, and rejects both missing and surplus translations. InfoIni and
 * LanguageIni rely on the four header entries that ReadLanguage requires.
 */
#include "tools/mrglang/lang_source.h"

#include <fstream>
#include <set>
#include <sstream>

#include "common/translator/translation_text.h"

namespace mrglang {
namespace {

// Opened in binary mode, so getline keeps the CR of a CR LF ending, which the loop then strips.
// Comment and empty lines are kept, so each vector index + 1 stays the real line number used in
// errors.
std::vector<std::string> Lines(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw SourceError{file, 0, "cannot open the file"};
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    // Strips the UTF-8 byte order mark (EF BB BF), and only from the first line, so it does not
    // become part of the first text or header.
    if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);
    return lines;
}

// Only a '#' in the first column marks a comment; a line of blanks is not skipped and goes on to
// the parsers.
bool Skip(const std::string& line) { return line.empty() || line[0] == '#'; }

// Splits at the first TAB, and a run of TABs counts as one separator, so "a\t\tb" gives "a" and
// "b". Both halves go through Field, which removes quotes, decodes escapes and rejects an empty
// field.
std::pair<std::string, std::string> SplitTab(const std::string& line, const std::string& file, int n) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) throw SourceError{file, n, "expected two fields separated by a TAB"};
    // The search starts at the TAB itself, so a line that ends in TABs has no second field.
    size_t second = line.find_first_not_of('\t', tab);
    if (second == std::string::npos) throw SourceError{file, n, "the second field is missing"};
    return {Field(line.substr(0, tab), file, n), Field(line.substr(second), file, n)};
}

// At least one character must sit between the brackets, so "[]" is not a section and is parsed as
// a data line.
bool Section(const std::string& line, std::string* name) {
    if (line.size() < 3 || line.front() != '[' || line.back() != ']') return false;
    *name = line.substr(1, line.size() - 2);
    return true;
}

// A value as "language.ini" stores it: escaped, and quoted when outer blanks or quotes
// would otherwise be lost by the reader.
std::string Stored(const std::string& text) {
    // Quoting is decided on the encoded text. For example, a value that already reads "x" with its
    // quotes gets a second pair, so that only the outer pair is removed when it is read back.
    std::string v = nv::EncodeTranslation(text, nv::TEscapes::Extended);
    bool quote = !v.empty() && (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t' ||
                                (v.size() >= 2 && v.front() == '"' && v.back() == '"'));
    return quote ? "\"" + v + "\"" : v;
}

}  // namespace

std::string Field(const std::string& raw, const std::string& file, int line) {
    std::string s = raw;
    // Quotes are removed only when both ends have one; a lone " stays as it is.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // A backslash as the last character has nothing to escape: "abc\" fails here instead of
        // reading past the end.
        if (++i == s.size()) throw SourceError{file, line, "a \\ ends the field"};
        switch (s[i]) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            default: throw SourceError{file, line, std::string("unknown escape \\") + s[i]};
        }
    }
    // The check comes after decoding, so a field written as "" (two quotes) is rejected too.
    if (out.empty()) throw SourceError{file, line, "empty field"};
    if (!nv::IsValidUtf8(out)) throw SourceError{file, line, "not UTF-8"};
    return out;
}

Texts ReadTexts(const std::string& textsFile, const std::string& pagesFile) {
    Texts texts;
    std::map<std::string, std::string> keys;  // key -> text, to find collisions
    auto lines = Lines(textsFile);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (Skip(lines[i])) continue;
        // The whole line is one field, so a TAB inside it stays part of the English text.
        std::string text = Field(lines[i], textsFile, static_cast<int>(i + 1));
        std::string key = nv::TranslationKey(text);
        // Different texts can share one key. The emplace fails for both a repeat and such a
        // collision, and the message tells them apart by comparing the stored text.
        auto [it, added] = keys.emplace(key, text);
        if (!added) {
            throw SourceError{textsFile, static_cast<int>(i + 1),
                              it->second == text ? "the text is listed twice"
                                                 : "the text has the key " + key + " of \"" + it->second + "\""};
        }
        texts.main.push_back(text);
    }
    lines = Lines(pagesFile);
    // Duplicates are tracked per (section, key) pair, so one key may appear in several sections.
    std::set<std::pair<std::string, std::string>> seen;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        if (Skip(lines[i])) continue;
        std::string section;
        if (Section(lines[i], &section)) {
            // A repeated header opens a second entry with the same name. The seen set still
            // catches keys repeated across the two entries.
            texts.pages.push_back({section, {}});
            continue;
        }
        if (texts.pages.empty()) throw SourceError{pagesFile, n, "a line before the first section"};
        auto [key, english] = SplitTab(lines[i], pagesFile, n);
        if (!seen.emplace(texts.pages.back().first, key).second) throw SourceError{pagesFile, n, "the key is listed twice"};
        texts.pages.back().second.emplace_back(key, english);
    }
    return texts;
}

Language ReadLanguage(const std::string& file) {
    Language lang;
    auto lines = Lines(file);
    std::string section;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        const std::string& line = lines[i];
        if (Skip(line)) continue;
        // Header lines may appear anywhere, even between sections. The '@' is dropped before
        // splitting, and a repeated name overwrites the earlier value.
        if (line[0] == '@') {
            auto [name, value] = SplitTab(line.substr(1), file, n);
            lang.header[name] = value;
            continue;
        }
        if (Section(line, &section)) continue;
        if (section.empty()) throw SourceError{file, n, "a line before the first section"};
        auto [from, to] = SplitTab(line, file, n);
        if (section == "Main") {
            // The line number is kept so that LanguageIni can point at a translation whose English
            // text is not in texts.txt.
            if (!lang.main.emplace(from, std::make_pair(to, n)).second) throw SourceError{file, n, "the text is translated twice"};
        } else if (!lang.pages[section].emplace(from, to).second) {
            throw SourceError{file, n, "the key is translated twice"};
        }
    }
    for (const char* required : {"Resource", "ShortName", "LongName", "Version"}) {
        if (!lang.header.count(required)) throw SourceError{file, 0, std::string("the header @") + required + " is missing"};
    }
    return lang;
}

std::string InfoIni(const Language& lang) {
    // Header values are inserted raw, without the escaping and quoting of Stored, and lines end
    // with CR LF.
    return "[Main]\r\nShortName=" + lang.header.at("ShortName") + "\r\nLongName=" + lang.header.at("LongName") +
           "\r\nVersion=" + lang.header.at("Version") + "\r\nUTF8=1\r\n";
}

std::string LanguageIni(const Texts& texts, const Language& lang, const std::string& langFile) {
    // Only the exact ShortName "en" falls back to the English text for missing entries; every
    // other language throws instead.
    const bool english = lang.header.at("ShortName") == "en";
    std::string out = "; " + lang.header.at("LongName") + " texts of Morrigal. Keys: Hash32 of the lower-cased English text.\r\n";
    out += "[Main]\r\n";
    std::set<std::string> known;
    // Output follows the order of texts.txt, not the sorted order of lang.main. The known set
    // collects the texts for the reverse check that follows.
    for (const auto& text : texts.main) {
        known.insert(text);
        auto it = lang.main.find(text);
        if (it == lang.main.end() && !english) throw SourceError{langFile, 0, "no translation of \"" + text + "\""};
        out += nv::TranslationKey(text) + "=" + Stored(it == lang.main.end() ? text : it->second.first) + "\r\n";
    }
    // Reverse check: each [Main] translation must match a listed text, and an error points at the
    // line that ReadLanguage stored for it.
    for (const auto& [text, translation] : lang.main) {
        if (!known.count(text)) throw SourceError{langFile, translation.second, "\"" + text + "\" is not in texts.txt"};
    }
    for (const auto& [section, keys] : texts.pages) {
        out += "[" + section + "]\r\n";
        auto translated = lang.pages.find(section);
        for (const auto& [key, english_text] : keys) {
            const std::string* value = nullptr;
            // If a section is absent from the language file, every key in it is missing, which is
            // an error unless the language is English.
            if (translated != lang.pages.end()) {
                if (auto t = translated->second.find(key); t != translated->second.end()) value = &t->second;
            }
            if (value == nullptr && !english) throw SourceError{langFile, 0, "no translation of " + section + " " + key};
            out += key + "=" + Stored(value ? *value : english_text) + "\r\n";
        }
    }
    // Reverse check for pages: every entry of pages.txt with the same section name is scanned, so
    // a key listed under a repeated header also counts.
    for (const auto& [section, keys] : lang.pages) {
        for (const auto& [key, value] : keys) {
            bool listed = false;
            for (const auto& [s, k] : texts.pages) {
                if (s != section) continue;
                for (const auto& [name, e] : k) listed = listed || name == key;
            }
            if (!listed) throw SourceError{langFile, 0, section + " " + key + " is not in pages.txt"};
        }
    }
    return out;
}

}  // namespace mrglang
