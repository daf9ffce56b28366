/*
 * Starts a reference service script as a child process, learns its port from the first line the
 * script prints, and later reads the request journal file the script writes. Construction blocks
 * until that line arrives or reading ends; the destructor stops the child. Journal and Count
 * reread the file on each call, so they see every request logged up to that moment.
 */
#include "addon/engine/online/test/refservice_process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace mrgtest {

RefService::RefService(const std::string& kind, const std::vector<std::string>& args, std::filesystem::path journal)
    : journal_(std::move(journal)) {
    std::vector<std::string> argv = {MRG_PYTHON, MRG_REFSERVICE_SCRIPT, kind, "--journal", journal_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the executed script; dup2 onto descriptor 1 makes a
    // copy without that flag, so stdout survives exec.
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    // If fork fails, pid_ stays negative, the destructor skips it, and the read below ends at EOF
    // with port 0.
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        // Reached only if execv fails; _exit skips the parent's exit handlers, and the parent then
        // reads EOF and keeps port 0.
        _exit(127);
    }
    // Closing the parent's write end lets read return EOF once the child exits.
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0 && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    // Only a line starting with PORT counts; PORT 40123 gives port 40123.
    if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
    if (port_ == 0) ADD_FAILURE() << "the reference service (" << MRG_PYTHON << " " << MRG_REFSERVICE_SCRIPT << " "
                                  << kind << ") did not start";
}

RefService::~RefService() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // SIGTERM first, then up to 300 polls 10 ms apart, about 3 s in all.
        for (int i = 0; i < 300 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
        // If the child was reaped above, this returns -1, not 0, so only a child still running
        // gets SIGKILL and a blocking wait.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
}

// With a failed start this still yields an address, with port 0.
std::string RefService::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RefService::Journal() const {
    std::vector<std::string> lines;
    std::ifstream in(journal_);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Counts matching lines, not occurrences: a line containing the text twice adds one.
size_t RefService::Count(std::string_view text) const {
    size_t n = 0;
    for (const auto& l : Journal()) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
}

void WriteFile(const std::filesystem::path& file, std::string_view text) {
    // Truncates any old content, and binary mode writes the bytes unchanged.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace mrgtest
