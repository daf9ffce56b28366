// The translator's reader of "language.ini" and "info.ini": INI text held in memory.
// Section and value names compare with letter case ignored; the first line of a name wins.
// A line is trimmed of blanks; empty lines and lines beginning with ";" are comments;
// "[name]" opens a section; "name=value" (split at the first "=") adds a value, whose pair of
// enclosing double quotes, when it has one, is removed so that a value can keep outer blanks.
// Lines before the first section and lines without "=" are ignored. A UTF-8 byte-order mark
// at the start is skipped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nv {

class TIniText {
public:
    // Larger texts are refused: no language file comes near it.
    static constexpr size_t kMaxSize = 8u << 20;

    // Replaces the contents; false (and empty) when the text is larger than kMaxSize.
    bool Parse(std::string_view text);
    void Clear();

    std::optional<std::string> Read(std::string_view section, std::string_view name) const;
    std::string ReadString(std::string_view section, std::string_view name, std::string_view dflt) const;
    // The value as a decimal integer; dflt when absent or not a number.
    long long ReadInteger(std::string_view section, std::string_view name, long long dflt) const;

    bool HasSection(std::string_view section) const;
    // The lines of a section in file order, duplicates left out: (name as written, value).
    const std::vector<std::pair<std::string, std::string>>* SectionLines(std::string_view section) const;
    size_t ValueCount() const { return values_; }
    bool Empty() const { return sections_.empty(); }

    // Every value is passed through `convert` (used for texts of another code page).
    template <typename F>
    void TransformValues(F convert) {
        for (auto& section : sections_) {
            for (auto& line : section.lines) line.second = convert(line.second);
        }
    }

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> lines;
        std::unordered_map<std::string, size_t> index;  // lower-cased name -> line
    };
    const Section* Find(std::string_view section) const;

    std::vector<Section> sections_;
    std::unordered_map<std::string, size_t> sectionIndex_;  // lower-cased name -> section
    size_t values_ = 0;
};

}  // namespace nv
