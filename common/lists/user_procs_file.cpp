/*
 * Scrambles, parses and formats the lines of the safe-process file. Parsing unscrambles each line
 * with the negated shift, trims it, and splits it at its single separator into path and extension
 * text. Formatting joins the two parts and scrambles them with the positive shift, which the
 * parser's negated shift undoes.
 */
#include "common/lists/user_procs_file.h"

namespace nv {
namespace {

constexpr int kLow = 48, kHigh = 126, kRange = kHigh - kLow + 1;  // 79 codes

}  // namespace

std::string ScrambleUserProcsText(std::string_view text, int shift) {
    // For shift -29, -29 % 79 is -29 in C++; adding 79 gives 50. Reading therefore rotates by 50,
    // and 29 + 50 = 79 brings every code back to itself.
    const int step = ((shift % kRange) + kRange) % kRange;  // 0..78 also for negative shifts
    std::string out(text);
    for (char& c : out) {
        const int code = static_cast<unsigned char>(c);
        // Example with step 29: code 120 becomes (120 - 48 + 29) % 79 + 48 = 70. Bytes outside
        // 48..126, such as CR, LF, 0x02 and space, pass through unchanged, so line breaks and the
        // separator survive scrambling.
        if (code >= kLow && code <= kHigh) c = static_cast<char>((code - kLow + step) % kRange + kLow);
    }
    return out;
}

UserProcsParse ParseUserProcsFile(std::string_view bytes) {
    UserProcsParse result;
    for (const ListLine& line : SplitListLines(bytes)) {
        // Long lines are refused before any work is spent on them.
        if (line.text.size() > kMaxListLineBytes) {
            // The line is counted before any emptiness test, so an overlong line of blanks is
            // still reported as skipped.
            ++result.report.lines;
            result.report.Skip(line.number, ListLineDamage(line.text));
            continue;
        }
        const std::string plain = ScrambleUserProcsText(line.text, -kUserProcsShift);
        // The separator is a control character too: trimming must not take it off the end
        // of an entry whose extension text is empty.
        const std::string_view text = TrimListText(plain, kUserProcsSeparator);
        if (text.empty()) continue;
        ++result.report.lines;
        if (std::string damage = ListLineDamage(text, kUserProcsSeparator); !damage.empty()) {
            result.report.Skip(line.number, std::move(damage));
            continue;
        }
        const size_t separator = text.find(kUserProcsSeparator);
        if (separator == std::string_view::npos) {
            result.report.Skip(line.number, "no separator 0x02");
            continue;
        }
        const std::string_view path = text.substr(0, separator);
        const std::string_view extensions = text.substr(separator + 1);
        if (TrimListText(path).empty()) {
            result.report.Skip(line.number, "empty process path");
            continue;
        }
        if (extensions.find(kUserProcsSeparator) != std::string_view::npos) {
            result.report.Skip(line.number, "more than one separator 0x02");
            continue;
        }
        // Duplicate paths are kept here as separate entries.
        result.entries.push_back({std::string(path), std::string(extensions)});
    }
    return result;
}

std::string FormatUserProcsFile(const std::vector<UserProcEntry>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        out += ScrambleUserProcsText(entry.path + kUserProcsSeparator + entry.extensions, kUserProcsShift);
        out += "\r\n";
    }
    return out;
}

}  // namespace nv
