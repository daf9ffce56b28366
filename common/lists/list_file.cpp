/*
 * Reads a list file into memory within fixed bounds and splits it into lines, with helpers that
 * trim text, judge damaged lines and count skipped ones. ReadListFile resolves a drive path to its
 * host path and opens the file without blocking. It refuses anything that is not a regular file
 * and reads at most kMaxListFileBytes. When there was more, it cuts back to the last whole line.
 * SplitListLines and TrimListText return views into the given bytes, so the string they came from
 * must outlive the lines.
 */
#include "common/lists/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/drives/drives.h"

namespace nv {

bool IsDrivePathText(std::string_view text) {
    // Only the first three characters are checked: "c:\" alone qualifies, while "C:" or "C:/x"
    // does not.
    if (text.size() < 3 || text[1] != ':' || text[2] != '\\') return false;
    const char letter = text[0];
    return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

std::optional<std::string> ListHostPath(std::string_view path) {
    // Text that is not a drive path is returned unchanged, whether it is a host path or a relative
    // one.
    if (!IsDrivePathText(path)) return std::string(path);
    auto host = win::DrivePathToHost(path);
    if (!host) return std::nullopt;
    return host->string();
}

namespace {

// Closes the descriptor on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

ListFileRead Failed(std::string why) {
    ListFileRead result;
    result.status = ListFileRead::Status::Failed;
    result.error = std::move(why);
    return result;
}

}  // namespace

ListFileRead ReadListFile(std::string_view path) {
    const auto host = ListHostPath(path);
    if (!host) {
        ListFileRead missing;
        missing.status = ListFileRead::Status::Missing;  // its drive does not exist
        return missing;
    }
    // O_NONBLOCK: opening a FIFO put in the file's place must not wait for a writer.
    FileDescriptor fd(::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // ENOTDIR means a component of the path is a file, so the list file cannot exist there;
        // this is reported as Missing, not Failed.
        if (errno == ENOENT || errno == ENOTDIR) {
            ListFileRead missing;
            missing.status = ListFileRead::Status::Missing;
            return missing;
        }
        return Failed(std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Failed(std::string("cannot stat: ") + std::strerror(errno));
    // The type is checked through the open descriptor, so the object judged is the one that will
    // be read.
    if (!S_ISREG(st.st_mode)) return Failed("not a regular file");

    ListFileRead result;
    result.status = ListFileRead::Status::Read;
    const size_t expected = static_cast<size_t>(st.st_size);
    // One byte beyond the smaller of size and limit lets the loop notice a file longer than stat
    // said. For example, a 100-byte file gets a 101-byte buffer, and done stays 100 when read
    // returns 0.
    result.bytes.resize(std::min(expected, kMaxListFileBytes) + 1);
    size_t done = 0;
    while (done < result.bytes.size()) {
        const ssize_t n = ::read(fd.get(), result.bytes.data() + done, result.bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failed(std::string("cannot read: ") + std::strerror(errno));
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
        // The file grew while we read: read on up to the limit.
        if (done == result.bytes.size() && done <= kMaxListFileBytes) {
            result.bytes.resize(std::min(done * 2, kMaxListFileBytes + 1));
        }
    }
    // Shrinks the buffer to what was actually read, dropping the spare byte when the file ended
    // first.
    result.bytes.resize(done);
    if (done > kMaxListFileBytes) {
        // Keep whole lines only: the cut last line would read as a different path.
        result.truncated = true;
        result.bytes.resize(kMaxListFileBytes);
        const size_t lastBreak = result.bytes.find_last_of("\r\n");
        // With no line break anywhere in the first kMaxListFileBytes, the bytes become empty,
        // while truncated stays true.
        result.bytes.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
    }
    return result;
}

std::vector<ListLine> SplitListLines(std::string_view bytes) {
    // The byte-order mark is removed only at the very start; one anywhere else stays in the line
    // text.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::vector<ListLine> lines;
    size_t start = 0, number = 1;
    while (start < bytes.size()) {
        const size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back({number, bytes.substr(start)});
            break;
        }
        lines.push_back({number++, bytes.substr(start, end - start)});
        start = end + 1;
        // CR LF counts as one break, while a lone CR or LF each ends a line. So "a\r\rb" gives
        // three lines, the middle one empty. A break at the very end leaves start at size, so the
        // loop adds no extra line.
        if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
    }
    return lines;
}

std::string_view TrimListText(std::string_view text, int keep) {
    auto trimmed = [keep](char c) {
        const int code = static_cast<unsigned char>(c);
        // Every byte up to the blank (0x00..0x20) is trimmed except keep. Bytes 0x80 and up stay
        // because the char is read as unsigned, and the default keep of -1 matches no byte.
        return code <= ' ' && code != keep;
    };
    while (!text.empty() && trimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);
    return text;
}

std::string ListLineDamage(std::string_view line, char allowed) {
    if (line.size() > kMaxListLineBytes) {
        return "longer than " + std::to_string(kMaxListLineBytes) + " bytes";
    }
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        // Only bytes below 0x20 count, so 0x7F and high bytes pass. TAB always passes, and allowed
        // lets one more control character through; with its default of TAB, none more.
        if (u < 0x20 && c != '\t' && c != allowed) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", u);
            return std::string("control character ") + code;
        }
    }
    return {};
}

void ListParseReport::Skip(size_t lineNumber, std::string problem) {
    // The count rises on every call, but only the first call, which sees 0 before the increment,
    // records its line and problem.
    if (skipped++ == 0) {
        firstSkippedLine = lineNumber;
        firstProblem = std::move(problem);
    }
}

std::string ListParseReport::Summary() const {
    if (skipped == 0) return {};
    return std::to_string(skipped) + " damaged line(s) skipped; first: line " + std::to_string(firstSkippedLine) +
           ", " + firstProblem;
}

}  // namespace nv
