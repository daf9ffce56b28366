// The source form of Morrigal's language packs (data/morrigal/lang/):
//   texts.txt   the English texts of section "Main", one a line
//   pages.txt   "[PAGEn]" headers, then "Key<TAB>English default" lines of the option pages
//   <code>.txt  one language: "@Resource", "@ShortName", "@LongName", "@Version" lines, then
//               "[Main]" with "English<TAB>Translation" lines and "[PAGEn]" sections with
//               "Key<TAB>Translation" lines
// Lines beginning with "#" and empty lines are comments. A field may be wrapped in double
// quotes to keep outer blanks; "\n", "\r", "\t", "\"" and "\\" are escapes inside a field.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mrglang {

struct SourceError {
    std::string file;
    int line = 0;
    std::string message;
    std::string Text() const { return file + ":" + std::to_string(line) + ": " + message; }
};

struct Texts {
    std::vector<std::string> main;  // English texts in file order
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> pages;  // section -> key, English
};

struct Language {
    std::map<std::string, std::string> header;  // Resource, ShortName, LongName, Version
    std::map<std::string, std::pair<std::string, int>> main;  // English -> translation, line
    std::map<std::string, std::map<std::string, std::string>> pages;  // section -> key -> translation
};

// Throw SourceError.
Texts ReadTexts(const std::string& textsFile, const std::string& pagesFile);
Language ReadLanguage(const std::string& file);
// One field: quotes removed, escapes decoded.
std::string Field(const std::string& raw, const std::string& file, int line);

// The files of a pack, checked against the texts: every text and page key translated, no
// translation of an unknown text, no two texts with one key. English (ShortName "en")
// takes every missing value from the texts.
std::string InfoIni(const Language& lang);
std::string LanguageIni(const Texts& texts, const Language& lang, const std::string& langFile);

}  // namespace mrglang
