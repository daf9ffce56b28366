/*
 * Builds the texts of "info.ini" and "language.ini", writes and reads test files, and packs
 * members into cabinets with TBKCabWriter. The cabinet writer takes its members from files on
 * disk, so WriteCab first stages each member as a numbered file in a ".src" folder beside the
 * cabinet and deletes that folder afterwards. LogLines keeps the lines a translator logs and
 * guards them with a mutex, because the sink may be called from other threads while a test reads
 * them.
 */
#include "common/translator/test/pack_builder.h"

#include <fstream>
#include <sstream>

#include "common/archive/bk_cab_writer.h"

namespace trtest {

namespace fs = std::filesystem;

std::string InfoIni(const std::string& shortName, const std::string& longName, const std::string& version, int utf8) {
    std::string text = "[Main]\r\nShortName=" + shortName + "\r\nLongName=" + longName + "\r\nVersion=" + version + "\r\n";
    // Leaving the flag out lets tests check the default the translator assumes.
    if (utf8 >= 0) text += "UTF8=" + std::to_string(utf8) + "\r\n";
    return text;
}

std::string LanguageIni(const std::vector<std::pair<std::string, std::string>>& translations,
                        const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& sections,
                        nv::TEscapes escapes) {
    std::string text = "[Main]\r\n";
    for (const auto& [english, translated] : translations) {
        // Each value is encoded with the chosen escape set, so a translation holding '=' or a line
        // break cannot split or end its line.
        text += nv::TranslationKey(english) + "=" + nv::EncodeTranslation(translated, escapes) + "\r\n";
    }
    for (const auto& [section, lines] : sections) {
        text += "[" + section + "]\r\n";
        // Extra sections are written unencoded, exactly as the test gives them. std::map writes
        // them in name order.
        for (const auto& [name, value] : lines) text += name + "=" + value + "\r\n";
    }
    return text;
}

void WriteFile(const fs::path& file, std::string_view bytes) {
    // Parent folders are created so callers can name files in folders that do not exist yet.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteCab(const fs::path& cab, const std::vector<std::pair<std::string, std::string>>& members) {
    const fs::path sources = cab.parent_path() / (cab.filename().string() + ".src");
    nv::TBKCabWriter writer;
    fs::create_directories(cab.parent_path());
    writer.Create(cab.string());
    int n = 0;
    for (const auto& [name, bytes] : members) {
        // Staged files are named by a counter, not by member name, so any member name works,
        // including repeated names.
        fs::path source = sources / std::to_string(n++);
        WriteFile(source, bytes);
        writer.AddFile(source.string(), name);
    }
    writer.FlushCabinet();
    // The staging folder is removed only after FlushCabinet, once the writer has read every
    // source.
    fs::remove_all(sources);
}

void WritePack(const fs::path& cab, const std::string& infoIni, const std::string& languageIni) {
    WriteCab(cab, {{"info.ini", infoIni}, {"language.ini", languageIni}});
}

// The level must match exactly, and the text may appear anywhere in the line.
bool LogLines::Has(int level, std::string_view part) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [l, text] : lines_) {
        if (l == level && text.find(part) != std::string::npos) return true;
    }
    return false;
}

// Gives one "level: text" line per entry, meant for failure messages.
std::string LogLines::All() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::string all;
    for (const auto& [l, text] : lines_) all += std::to_string(l) + ": " + text + "\n";
    return all;
}

}  // namespace trtest
