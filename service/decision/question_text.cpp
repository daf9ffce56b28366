#include "service/decision/question_text.h"

#include <sys/stat.h>

#include <cstdio>

#include "common/ipc/ipc_frames.h"
#include "common/sys/resource.h"
#include "platform/drives/drives.h"
#include "platform/fltmgr/wire/below_links.h"

namespace nv {

namespace {

// The files asked about are looked at below the filter when a filter host serves their
// drive: through the filter, a look could wait on the folder lock that the kernel holds for
// the very operation that waits for this answer. Reads only: what the service changes goes
// through the filter, so that every view of the drive stays true. The folders on the way
// are users' to change: no link in them is followed (below_links.h).
std::optional<struct stat> EntryStat(const std::string& drivePath, win::UniqueFd* entry = nullptr) {
    win::UniqueFd fd = win::flt::OpenEntryBelowFilters(drivePath);
    struct stat st {};
    if (!fd.IsOpen() || fstat(fd.Get(), &st) != 0) return std::nullopt;
    if (entry != nullptr) *entry = std::move(fd);
    return st;
}

}  // namespace

VersionFields VersionFieldsOf(const std::string& fileName) {
    VersionFields fields;
    if (fileName.empty()) return fields;
    win::UniqueFd entry;
    auto st = EntryStat(fileName, &entry);
    // Only a plain file is read: a link, a FIFO or a device a user put in its place is not.
    if (!st || !S_ISREG(st->st_mode)) return fields;
    TFileVersion version;
    if (!version.Read("/proc/self/fd/" + std::to_string(entry.Get()))) return fields;
    fields.product = version.ProductName;
    fields.description = version.FileDescription;
    fields.company = version.CompanyName;
    fields.originalName = version.OriginalFilename;
    fields.version = version.FileVersion;
    fields.notes = version.Comments;
    return fields;
}

std::optional<DirEntry> FindFirstEntry(const std::string& drivePath) {
    auto st = EntryStat(drivePath);
    if (!st) return std::nullopt;
    DirEntry entry;
    entry.folder = S_ISDIR(st->st_mode);
    // A folder's entry has no size; a file's size is the low 32 bits of its length.
    entry.size = entry.folder ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(st->st_size));
    entry.lastWrite = st->st_mtim;
    return entry;
}

bool IsExistingFolder(const std::string& drivePath) {
    auto st = EntryStat(drivePath);
    return st && S_ISDIR(st->st_mode);
}

std::string SizeText(uint32_t size) {
    if (size < 1024) return std::to_string(size) + " B";
    return std::to_string(size / 1024) + " KB (" + std::to_string(size) + " B)";
}

std::string DateText(const struct timespec& time) {
    std::tm local{};
    time_t seconds = time.tv_sec;
    localtime_r(&seconds, &local);
    char text[64];
    int n = std::snprintf(text, sizeof text, "%d/%d/%d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    bool midnight = local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0 && time.tv_nsec < 1000000;
    if (!midnight) {
        int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " %d:%02d:%02d %s", hour12, local.tm_min,
                      local.tm_sec, local.tm_hour < 12 ? "AM" : "PM");
    }
    return text;
}

void SplitFilePath(std::string_view path, std::string* name, std::string* folder) {
    std::size_t slash = path.rfind('\\');
    if (slash == std::string_view::npos) {
        *name = std::string(path);
        folder->clear();
    } else {
        *name = std::string(path.substr(slash + 1));
        *folder = std::string(path.substr(0, slash + 1));
    }
}

std::string_view PathExtension(std::string_view path) {
    std::size_t start = path.find_last_of("\\:");
    std::string_view name = start == std::string_view::npos ? path : path.substr(start + 1);
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

std::string QuestionValue(std::string_view value, std::size_t max) {
    std::string out(value.substr(0, max));
    for (char& c : out) {
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    for (std::size_t pos = out.find(kIPCEndMarker); pos != std::string::npos; pos = out.find(kIPCEndMarker, pos)) {
        out[pos + kIPCEndMarker.size() - 1] = '_';
    }
    return out;
}

namespace {

class Lines {
public:
    void Add(std::string_view key, std::string_view value, std::size_t max = std::string::npos) {
        text_.append(key).append("=").append(QuestionValue(value, max)).append("\r\n");
    }
    void AddVersion(std::string_view prefix, const VersionFields& v) {
        Field(prefix, "_PRODUCT", v.product);
        Field(prefix, "_DESCRIPTION", v.description);
        Field(prefix, "_COMPANY", v.company);
        Field(prefix, "_ORIGINAL_NAME", v.originalName);
        Field(prefix, "_VERSION", v.version);
        Field(prefix, "_NOTES", v.notes);
    }
    std::string Take() { return std::move(text_); }

private:
    void Field(std::string_view prefix, std::string_view name, std::string_view value) {
        std::string key(prefix);
        key += name;
        Add(key, value, kQuestionFieldMax);
    }
    std::string text_;
};

}  // namespace

std::string ComposeQuestion(const QuestionData& d) {
    std::string fileName, fileFolder, processName, processFolder;
    SplitFilePath(d.filePath, &fileName, &fileFolder);
    SplitFilePath(d.processPath, &processName, &processFolder);

    Lines lines;
    lines.Add("type", "question");
    lines.Add("qid", std::to_string(d.qid));
    lines.Add("FILE_NAME", fileName);
    lines.Add("FILE_PATH", fileFolder);
    lines.Add("FILE_TYPE", "Binary");
    lines.AddVersion("FILE", d.fileVersion);
    lines.Add("FILE_SIZE", SizeText(d.fileEntry.size));
    lines.Add("FILE_CREATED", DateText(d.fileEntry.lastWrite));
    lines.Add("ACTION", std::to_string(d.action));
    lines.Add("FILE_CUSTOM", d.custom ? "1" : "0");
    lines.Add("FOLDER", d.folder ? "1" : "0");
    lines.Add("PROCESS_PID", std::to_string(d.pid));
    lines.Add("PROCESS_NAME", processName);
    lines.Add("PROCESS_PATH", processFolder);
    lines.Add("PROCESS_TYPE", "Binary");
    lines.AddVersion("PROCESS", d.processVersion);
    if (d.processEntry) {
        lines.Add("PROCESS_SIZE", SizeText(d.processEntry->size));
        lines.Add("PROCESS_CREATED", DateText(d.processEntry->lastWrite));
    }
    return lines.Take();
}

}  // namespace nv
