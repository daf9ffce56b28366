// Reading the text list files of the program folder ("USER_NVDATA.TXT", "USER_PROCDATA.TXT")
// without trusting them: they are written by other programs (the center, the tray agent of
// any user) and may be damaged, huge, or not files at all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// A list file larger than this is read only up to here (its last, cut line is dropped).
inline constexpr size_t kMaxListFileBytes = size_t{64} << 20;
// A longer line is damaged: no path of the system is that long.
inline constexpr size_t kMaxListLineBytes = size_t{64} << 10;

// A drive path ("C:\...") as the host path below its drive; any other text as it stands.
// nullopt for a drive path whose drive does not exist.
std::optional<std::string> ListHostPath(std::string_view path);

// True for "X:\..." (a letter, a colon, a backslash).
bool IsDrivePathText(std::string_view text);

struct ListFileRead {
    enum class Status { Read, Missing, Failed };
    Status status = Status::Failed;
    std::string bytes;       // with Read
    std::string error;       // with Failed: why
    bool truncated = false;  // with Read: the file was longer than kMaxListFileBytes
};

// Reads a list file (drive or host path). Missing: there is no such file. Failed: it
// exists but cannot be read, or it is not a regular file (a FIFO or a device would block
// or never end). Never blocks on the file and never reads more than kMaxListFileBytes.
ListFileRead ReadListFile(std::string_view path);

// One line of a list file: its 1-based number and its text without the line break.
struct ListLine {
    size_t number = 0;
    std::string_view text;
};

// Splits at CR LF, LF or CR (as text lists are read), after a UTF-8 byte-order mark at the
// very start. A final line break does not start another line.
std::vector<ListLine> SplitListLines(std::string_view bytes);

// Removes the characters up to the blank (control characters and blanks) from both ends,
// but keeps the character `keep` (a code 0..31) when one is given.
std::string_view TrimListText(std::string_view text, int keep = -1);

// Why a line is damaged: "" when it is not. A line holding NUL or another control
// character below the blank (TAB aside, and `allowed` aside) or longer than
// kMaxListLineBytes is damaged.
std::string ListLineDamage(std::string_view line, char allowed = '\t');

// What a reader skipped, for one clear log line.
struct ListParseReport {
    size_t lines = 0;             // non-empty lines seen
    size_t skipped = 0;           // damaged lines left out
    size_t firstSkippedLine = 0;  // 1-based number of the first of them
    std::string firstProblem;     // and why it was left out

    void Skip(size_t lineNumber, std::string problem);
    // "N damaged line(s) skipped; first: line L, <problem>", or "" when nothing was skipped.
    std::string Summary() const;
};

}  // namespace nv
