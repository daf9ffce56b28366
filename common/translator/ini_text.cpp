/*
 * Parses INI text into a vector of sections. Each section keeps its lines in file order and has a
 * map from lower-cased names to positions in that vector, so lookups ignore case and the first
 * spelling is the one kept. sectionIndex_ does the same for section names. Parse walks the text
 * one line at a time and keeps a pointer to the open section. Read finds the section, then the
 * line, and ReadString and ReadInteger build their results on Read.
 */
#include "common/translator/ini_text.h"

#include <charconv>

#include "platform/text/char_case.h"

namespace nv {
namespace {

// Strips spaces, tabs, CR, VT and FF from both ends. CR is included so that CRLF files lose the CR
// left over after splitting at '\n'.
std::string_view Trim(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\v' || s[b] == '\f')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\v' || s[e - 1] == '\f')) --e;
    return s.substr(b, e - b);
}

// Names are stored and looked up through the same lower-casing, so "MAIN" and "main" meet in one
// entry.
std::string Key(std::string_view name) { return win::LowerCase(name); }

}  // namespace

void TIniText::Clear() {
    sections_.clear();
    sectionIndex_.clear();
    values_ = 0;
}

bool TIniText::Parse(std::string_view text) {
    Clear();
    // Clear runs first, so text that is too large leaves the object empty rather than holding the
    // previous contents.
    if (text.size() > kMaxSize) return false;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Section* current = nullptr;
    while (!text.empty()) {
        // When no '\n' is found the last line runs to the end of the text, and remove_prefix then
        // empties the text, which ends the loop.
        size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The check runs after trimming, so an indented ';' also marks a comment.
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            if (close == std::string_view::npos) {
                current = nullptr;  // a damaged header: its lines belong to no section
                continue;
            }
            // The name between the brackets is trimmed, so "[ NotifyForm ]" is stored as
            // "NotifyForm". Anything after ']' is ignored.
            std::string name(Trim(line.substr(1, close - 1)));
            // A repeated section maps to its first entry. Its lines continue that section, and the
            // name keeps its first spelling.
            auto [it, added] = sectionIndex_.try_emplace(Key(name), sections_.size());
            if (added) sections_.push_back(Section{name, {}, {}});
            // current is taken after push_back, so a reallocation of sections_ cannot leave it
            // pointing at freed memory.
            current = &sections_[it->second];
            continue;
        }
        size_t eq = line.find('=');
        if (current == nullptr || eq == std::string_view::npos) continue;
        std::string_view name = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        // A value of length 1 such as `"` keeps its quote. `"  a "` becomes `  a ` with its blanks
        // kept.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        auto [it, added] = current->index.try_emplace(Key(name), current->lines.size());
        // When a name repeats, the first line wins. values_ counts only the lines that were kept.
        if (!added) continue;
        current->lines.emplace_back(std::string(name), std::string(value));
        ++values_;
    }
    return true;
}

const TIniText::Section* TIniText::Find(std::string_view section) const {
    auto it = sectionIndex_.find(Key(section));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

std::optional<std::string> TIniText::Read(std::string_view section, std::string_view name) const {
    const Section* s = Find(section);
    if (s == nullptr) return std::nullopt;
    auto it = s->index.find(Key(name));
    if (it == s->index.end()) return std::nullopt;
    return s->lines[it->second].second;
}

std::string TIniText::ReadString(std::string_view section, std::string_view name, std::string_view dflt) const {
    auto value = Read(section, name);
    return value ? *value : std::string(dflt);
}

long long TIniText::ReadInteger(std::string_view section, std::string_view name, long long dflt) const {
    auto value = Read(section, name);
    if (!value) return dflt;
    // Trimming again matters for quoted values: `" 12 "` keeps its blanks after Parse and only
    // loses them here.
    std::string_view v = Trim(*value);
    long long result = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), result);
    // from_chars accepts no '+' and no blanks. "12x" stops before the end, and an out-of-range
    // number sets ec, so both give dflt.
    if (ec != std::errc() || ptr != v.data() + v.size() || v.empty()) return dflt;
    return result;
}

bool TIniText::HasSection(std::string_view section) const { return Find(section) != nullptr; }

const std::vector<std::pair<std::string, std::string>>* TIniText::SectionLines(std::string_view section) const {
    const Section* s = Find(section);
    // The pointer stays valid until the next Parse or Clear.
    return s == nullptr ? nullptr : &s->lines;
}

}  // namespace nv
