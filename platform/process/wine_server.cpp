#include "platform/process/wine_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/process/wine_process.h"

namespace win {
namespace {

// A client thread waiting for its reply reads Wine's fixed-size reply (64 bytes) from its
// reply pipe; a thread waiting for an object reads a 16-byte wake-up from its wait pipe.
constexpr unsigned long kReplyBytes = 64;

std::string ProcDir(pid_t pid) { return "/proc/" + std::to_string(pid); }

std::string ExeName(pid_t pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(ProcDir(pid) + "/exe", ec);
    return ec ? std::string() : exe.filename().string();
}

std::vector<int> Numbers(const std::string& dir) {
    std::vector<int> numbers;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return numbers;
    while (dirent* entry = readdir(d)) {
        int value = 0;
        const char* name = entry->d_name;
        auto [end, ec] = std::from_chars(name, name + std::char_traits<char>::length(name), value);
        if (ec == std::errc() && *end == 0) numbers.push_back(value);
    }
    closedir(d);
    return numbers;
}

// The pipe a descriptor of a process is, by its inode number; 0 when it is no pipe.
unsigned long PipeOf(pid_t pid, int fd) {
    std::array<char, 64> link{};
    std::string path = ProcDir(pid) + "/fd/" + std::to_string(fd);
    ssize_t n = readlink(path.c_str(), link.data(), link.size() - 1);
    unsigned long inode = 0;
    if (n <= 0 || std::sscanf(link.data(), "pipe:[%lu]", &inode) != 1) return 0;
    return inode;
}

bool IsWriteEnd(pid_t pid, int fd) {
    std::string path = ProcDir(pid) + "/fdinfo/" + std::to_string(fd);
    FILE* info = std::fopen(path.c_str(), "re");
    if (info == nullptr) return false;
    unsigned long flags = 0;
    bool found = false;
    char line[128];
    while (!found && std::fgets(line, sizeof line, info) != nullptr) found = std::sscanf(line, "flags: %lo", &flags) == 1;
    std::fclose(info);
    return found && (flags & O_ACCMODE) == O_WRONLY;
}

// Bytes written into a process's pipe and not yet read; nullopt when that cannot be told.
std::optional<int> BytesWaiting(pid_t pid, int fd) {
    std::string path = ProcDir(pid) + "/fd/" + std::to_string(fd);
    int pipe = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (pipe < 0) return std::nullopt;
    int bytes = 0;
    bool told = ioctl(pipe, FIONREAD, &bytes) == 0;
    close(pipe);
    if (!told) return std::nullopt;
    return bytes;
}

struct BlockedRead {
    int fd;
    unsigned long count;
};

// The read a thread is blocked in, from /proc/<pid>/task/<tid>/syscall ("0 0xfd 0xbuf 0xcount
// ..."); nullopt when it is in another call or running.
std::optional<BlockedRead> BlockedReadOf(pid_t pid, int tid) {
    std::string path = ProcDir(pid) + "/task/" + std::to_string(tid) + "/syscall";
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return std::nullopt;
    long number = -1;
    unsigned long fd = 0, buffer = 0, count = 0;
    int fields = std::fscanf(file, "%ld %lx %lx %lx", &number, &fd, &buffer, &count);
    std::fclose(file);
    if (fields != 4 || number != SYS_read) return std::nullopt;
    return BlockedRead{static_cast<int>(fd), count};
}

// Whether a Wine process has a thread waiting for a reply of `server` that is not there yet
// and not merely behind a request of its own that the server has not read.
bool WaitsForServer(pid_t pid, const std::set<unsigned long>& serverPipes) {
    std::map<int, bool> shared;  // its descriptors of pipes the server holds: fd -> write end
    for (int fd : Numbers(ProcDir(pid) + "/fd")) {
        if (serverPipes.count(PipeOf(pid, fd)) != 0) shared[fd] = IsWriteEnd(pid, fd);
    }
    if (shared.empty()) return false;
    int unreadRequests = 0;
    for (const auto& [fd, writeEnd] : shared) {
        if (!writeEnd) continue;
        auto bytes = BytesWaiting(pid, fd);
        if (!bytes || *bytes > 0) ++unreadRequests;  // unknown counts as unread
    }
    int waiting = 0;
    for (int tid : Numbers(ProcDir(pid) + "/task")) {
        auto read = BlockedReadOf(pid, tid);
        if (!read || read->count != kReplyBytes) continue;
        auto it = shared.find(read->fd);
        if (it == shared.end() || it->second) continue;
        auto bytes = BytesWaiting(pid, read->fd);
        if (bytes && *bytes == 0) ++waiting;  // its reply has not been written
    }
    // Each thread whose request is still unread waits too; one more is being served.
    return waiting > unreadRequests;
}

}  // namespace

bool IsWineServerName(std::string_view fileName) { return fileName == "wineserver64" || fileName == "wineserver"; }

std::optional<pid_t> WineServerClient(pid_t server) {
    if (!IsWineServerName(ExeName(server))) return std::nullopt;
    std::set<unsigned long> serverPipes;
    for (int fd : Numbers(ProcDir(server) + "/fd")) {
        if (unsigned long pipe = PipeOf(server, fd)) serverPipes.insert(pipe);
    }
    std::optional<pid_t> client;
    for (int pid : Numbers("/proc")) {
        if (pid == server || !IsWineLoaderName(ExeName(pid))) continue;
        if (!WaitsForServer(pid, serverPipes)) continue;
        if (client) return std::nullopt;  // two could be the one
        client = pid;
    }
    return client;
}

}  // namespace win
