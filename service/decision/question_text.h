// The "question" the service sends a tray about a protected file: the file's and the
// process's details as lines of key=value, every line (the last included) ending in CR LF.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace nv {

// The version-information strings the question carries for a file or a process.
struct VersionFields {
    std::string product;       // "ProductName"
    std::string description;   // "FileDescription"
    std::string company;       // "CompanyName"
    std::string originalName;  // "OriginalFilename"
    std::string version;       // "FileVersion"
    std::string notes;         // "Comments"
};
// The fields of a file (a drive path or a host path); empty when it has none.
VersionFields VersionFieldsOf(const std::string& fileName);

// A directory entry as FindFirst gives it.
struct DirEntry {
    uint32_t size = 0;  // the entry's size as a 32-bit number; 0 for a folder
    struct timespec lastWrite {};
    bool folder = false;
};
// The entry of a drive path (the entry itself, not what a link names); nothing when there is none.
std::optional<DirEntry> FindFirstEntry(const std::string& drivePath);
// True when the drive path is an existing folder.
bool IsExistingFolder(const std::string& drivePath);

// Below 1024 bytes "N B"; otherwise "K KB (N B)" with K = N / 1024.
std::string SizeText(uint32_t size);
// The local date and time in the service's formats: short date "M/d/yyyy", a blank, long
// time "h:mm:ss AM"; the time is left out at exactly midnight.
std::string DateText(const struct timespec& time);

// "C:\a\b.txt" -> name "b.txt", folder "C:\a\" (with its trailing backslash).
void SplitFilePath(std::string_view path, std::string* name, std::string* folder);
// The extension of the path's file name with its dot (".doc"), "" when it has none.
std::string_view PathExtension(std::string_view path);

// A value as a question line can carry it: CR, LF and NUL become blanks (values are never
// escaped, so a line break would forge further lines), and the transport's end marker is
// broken up. Version strings are cut at kQuestionFieldMax bytes, so that a question always
// fits one pipe write.
inline constexpr std::size_t kQuestionFieldMax = 512;
std::string QuestionValue(std::string_view value, std::size_t max = std::string::npos);

struct QuestionData {
    int qid = 0;
    std::string filePath;  // the drive path in the letter case the driver reported
    VersionFields fileVersion;
    DirEntry fileEntry;
    uint32_t action = 0;
    bool custom = false;
    bool folder = false;
    pid_t pid = 0;
    std::string processPath;  // the full path of the process's executable
    VersionFields processVersion;
    std::optional<DirEntry> processEntry;  // only when the executable was found on disk
};
std::string ComposeQuestion(const QuestionData& data);

}  // namespace nv
