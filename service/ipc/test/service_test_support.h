// What the service's tests share: a fresh machine root with the program folder, the
// definition file, a driver double that records the user records, the test tray run as a
// real process, and a raw pipe client for bad input.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/defs/def_file.h"
#include "common/defs/def_key.h"
#include "common/ipc/ipc_frames.h"
#include "common/ipc/ipc_test_support.h"
#include "common/lists/test/machine_fixture.h"
#include "common/sys/system_paths.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "platform/pipe/named_pipe.h"
#include "service/ipc/user_record.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"
#include "testing/wait_for.h"

extern char** environ;

namespace svctest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kProgramFolder = "C:\\Program Files\\Norvane\\";
inline constexpr const char* kPipe = "HCService";
inline constexpr const char* kFullPipe = "\\\\.\\pipe\\HCService";
// Long enough never to pass in a healthy run; only a hang reaches it.
inline constexpr auto kPatience = std::chrono::seconds(20);

// Polls a condition that has no event to wait for.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
    return nvtest::WaitFor(done, patience, std::chrono::milliseconds(2));
}

// The host path of a drive path of the current root.
inline fs::path Host(const std::string& drivePath) {
    auto host = win::DrivePathToHost(drivePath);
    if (!host) throw std::runtime_error("no drive for " + drivePath);
    return *host;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A fresh root, the Windows folders and the program folder.
class MachineTest : public liststest::MachineTest {
protected:
    static std::string InProgramFolder(const char* name) { return Host(std::string(kProgramFolder) + name).string(); }
    // "BIN_NVDATA.HCF" protecting these paths.
    static void WriteDefinitions(const std::vector<std::string>& paths) {
        std::vector<nv::DefKey> keys;
        for (const auto& p : paths) keys.push_back(nv::KeyOf(p));
        nv::WriteFileAtomically(InProgramFolder("BIN_NVDATA.HCF"), nv::EncodeDefFile("1.0.0.001", keys, true));
    }
    const fs::path& RootPath() const { return root_->path(); }
};

// The filter port's side of the user records, recorded.
class DriverDouble : public nv::IDriverUserState {
public:
    bool EnableUser(const nv::UserRecord& record) override {
        std::lock_guard<std::mutex> g(mutex_);
        records_.push_back(record);
        return true;
    }
    std::vector<nv::UserRecord> Records() const {
        std::lock_guard<std::mutex> g(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;  // guards records_
    std::vector<nv::UserRecord> records_;
};

// The test tray program, copied into the root so that any user may run it.
inline std::string TrayProgram(const fs::path& root) {
    fs::path source = nvtest::BuildBinDir() / "nv_testtray";
    fs::path copy = root / "nv_testtray";
    if (!fs::exists(copy)) {
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    return copy.string();
}

// The test tray as a running child process, killed and reaped when the object goes; what it
// received is in its record file (one line per event).
class Tray {
public:
    // args: the tray's options; uid: run as that user (the caller is root).
    Tray(const fs::path& root, std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt) {
        static int serial = 0;
        record_ = root / ("tray" + std::to_string(++serial) + ".rec");
        WriteFile(record_, "");
        fs::permissions(record_, fs::perms::all);
        std::vector<std::string> argv;
        if (uid) {
            argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(*uid), "--regid=" + std::to_string(*uid),
                    "--clear-groups"};
        }
        argv.push_back(TrayProgram(root));
        for (auto& a : args) argv.push_back(std::move(a));
        argv.push_back("--record");
        argv.push_back(record_.string());
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        if (posix_spawn(&pid_, raw[0], nullptr, nullptr, raw.data(), environ) != 0) pid_ = -1;
    }
    ~Tray() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    pid_t Pid() const { return pid_; }
    std::string Record() const { return ReadFile(record_); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Record());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Lines that begin with the prefix ("recv type=question", "sent ").
    std::vector<std::string> LinesStarting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (auto& l : Lines()) {
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        }
        return out;
    }
    bool WaitFor(const std::string& prefix, std::size_t count = 1) const {
        return Eventually([&] { return LinesStarting(prefix).size() >= count; });
    }
    bool WaitLoggedIn() const { return WaitFor("recv type=login_answer"); }
    void Kill(int signal) { ::kill(pid_, signal); }
    // Waits for the end; the exit status, or 128 + signal.
    int Wait() {
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    fs::path record_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The client's side of the exchange by hand, one write and one read at a time, on the
// service's pipe.
struct RawClient : ipctest::RawClient {
    RawClient() { pipeName = kFullPipe; }

    // Exchanges until a frame arrives (or patience runs out); its texts.
    std::vector<std::string> ExchangeUntilFrames(std::string_view first) {
        std::vector<std::string> frames;
        std::string bytes(first);
        auto end = std::chrono::steady_clock::now() + kPatience;
        while (frames.empty() && std::chrono::steady_clock::now() < end) {
            win::PipeError e{};
            std::string answer = Exchange(bytes, &e);
            if (e != win::PipeError::Success) break;
            nv::TakeIPCFrames(answer, [&](std::string_view t) { frames.emplace_back(t); });
            bytes.clear();
            std::this_thread::sleep_for(10ms);
        }
        return frames;
    }
};

}  // namespace svctest
