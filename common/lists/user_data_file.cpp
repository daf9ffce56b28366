/*
 * Turns the bytes of the custom list file into file and folder entries plus a report, and turns
 * entries back into bytes. Each non-empty line is counted once and then either skipped with a
 * reason or kept in exactly one of the two lists.
 */
#include "common/lists/user_data_file.h"

namespace nv {

UserDataParse ParseUserDataFile(std::string_view bytes) {
    UserDataParse result;
    for (const ListLine& line : SplitListLines(bytes)) {
        const std::string_view trimmed = TrimListText(line.text);
        if (trimmed.empty()) continue;
        ++result.report.lines;
        if (std::string damage = ListLineDamage(line.text); !damage.empty()) {
            result.report.Skip(line.number, std::move(damage));
            continue;
        }
        const bool folder = trimmed.back() == '\\';
        // A full path below a root: "x:\a" for a file, "x:\a\" for a folder.
        if (!IsDrivePathText(trimmed) || trimmed.size() < (folder ? 5u : 4u)) {
            result.report.Skip(line.number, "not a full path below a drive's root");
            continue;
        }
        if (folder) {
            result.folders.emplace_back(trimmed);
        } else {
            result.files.emplace_back(line.text);
        }
    }
    return result;
}

std::string FormatUserDataFile(const std::vector<std::string>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        out += entry;
        out += "\r\n";
    }
    return out;
}

}  // namespace nv
