// nvtraylang: the tray's language packs from the translation files of this folder.
//   nvtraylang english OUT.ini                          the English texts as a language.ini
//   nvtraylang pack SRC.ini SHORT LONG VERSION OUT.cab [CENTER.ini]
//       checks SRC against the tray's texts (every key translated, no unknown key) and writes
//       the pack: info.ini and language.ini. CENTER.ini holds the control center's texts: its
//       first section [Texts] has lines "English text=translation" (an English text with outer
//       blanks in double quotes, "=" written "#61"), which become the translator's keys of
//       plain texts in [main]; its other sections are copied as they are.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/defs/hash32.h"
#include "common/translator/ini_text.h"
#include "common/translator/language_pack.h"
#include "common/translator/translation_text.h"
#include "tray/logic/tray_texts.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& file, const std::string& bytes) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "Section.Name" -> (section, name) as the translator splits a key.
std::pair<std::string, std::string> Split(const std::string& key) {
    size_t dot = key.find('.');
    return {key.substr(0, dot), key.substr(dot + 1)};
}

std::string EnglishIni() {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections;
    std::vector<std::string> order;
    for (const auto& t : nv::AllTrayTexts()) {
        auto [section, name] = Split(t.key);
        if (sections.find(section) == sections.end()) order.push_back(section);
        std::string value = nv::EncodeTranslation(t.english, nv::TEscapes::Basic);
        // Outer blanks survive in double quotes (the reader trims lines).
        if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) value = "\"" + value + "\"";
        sections[section].emplace_back(name, value);
    }
    std::string out = "; Norvane tray texts: English. Made by nvtraylang from the program's texts.\r\n";
    for (const auto& section : order) {
        out += "\r\n[" + section + "]\r\n";
        for (const auto& [name, value] : sections[section]) out += name + "=" + value + "\r\n";
    }
    return out;
}

// The problems of a translation file: missing, empty and unknown keys.
std::vector<std::string> Check(const nv::TIniText& ini) {
    std::vector<std::string> problems;
    std::map<std::string, std::set<std::string>> known;
    for (const auto& t : nv::AllTrayTexts()) {
        auto [section, name] = Split(t.key);
        known[section].insert(nv::AnsiLowerCase(name));
        auto value = ini.Read(section, name);
        if (!value || value->empty()) problems.push_back("no translation of " + t.key + " (\"" + t.english + "\")");
    }
    for (const auto& [section, names] : known) {
        const auto* lines = ini.SectionLines(section);
        if (lines == nullptr) continue;
        for (const auto& [name, value] : *lines) {
            if (names.count(nv::AnsiLowerCase(name)) == 0) problems.push_back("unknown key " + section + "." + name);
        }
    }
    return problems;
}

std::string Unquoted(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

// The center's translation file as language.ini lines: [Texts] keyed by the English texts.
std::string CenterSection(const std::string& file) {
    const std::string source = Read(file);
    nv::TIniText ini;
    if (!ini.Parse(source) || !nv::IsValidUtf8(source)) throw std::runtime_error(file + " is no UTF-8 INI text");
    const auto* texts = ini.SectionLines("Texts");
    if (texts == nullptr || texts->empty()) throw std::runtime_error(file + " has no [Texts]");
    std::string out = "\r\n; The control center's texts, keyed by their English text.\r\n[main]\r\n";
    for (const auto& [english, value] : *texts) {
        if (value.empty()) throw std::runtime_error(file + ": no translation of " + english);
        const bool outerBlank = value.front() == ' ' || value.back() == ' ';
        out += nv::TranslationKey(nv::DecodeTranslation(Unquoted(english), nv::TEscapes::Basic)) + "=" +
               (outerBlank ? "\"" + value + "\"" : value) + "\r\n";
    }
    // The keyed sections (the center's dialogs) follow [Texts] and are copied as they are.
    const size_t keyed = source.find("\n[", nv::AnsiLowerCase(source).find("[texts]"));
    if (keyed != std::string::npos) out += source.substr(keyed + 1);
    return out;
}

int Pack(const std::vector<std::string>& args) {
    std::string source = Read(args[1]);
    nv::TIniText ini;
    if (!ini.Parse(source) || !nv::IsValidUtf8(source)) throw std::runtime_error(args[1] + " is no UTF-8 INI text");
    auto problems = Check(ini);
    for (const auto& p : problems) std::fprintf(stderr, "nvtraylang: %s: %s\n", args[1].c_str(), p.c_str());
    if (!problems.empty()) return 1;
    if (args.size() == 7) source += CenterSection(args[6]);
    const std::string info = "[main]\r\nShortName=" + args[2] + "\r\nLongName=" + args[3] + "\r\nUTF8=1\r\nVersion=" +
                             args[4] + "\r\n";
    nv::WriteLanguagePack(args[5], info, source);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "english") {
            Write(args[1], EnglishIni());
            return 0;
        }
        if ((args.size() == 6 || args.size() == 7) && args[0] == "pack") return Pack(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nvtraylang: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: nvtraylang english OUT.ini\n       nvtraylang pack SRC.ini SHORT LONG VERSION OUT.cab [CENTER.ini]\n");
    return 2;
}
