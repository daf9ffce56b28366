// A fresh machine root with the Windows folders of a default installation and the
// program folder "C:\Program Files\Norvane\", for the tests that need drive paths.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/sys/system_paths.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

extern char** environ;

namespace liststest {

namespace fs = std::filesystem;

inline constexpr const char* kProgramFolder = "C:\\Program Files\\Norvane\\";

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
        root_ = std::make_unique<nvtest::TempRoot>();
        win::InitMachineRoot();
        nv::ReloadSystemPaths();
        fs::create_directories(Host(kProgramFolder));
    }
    void TearDown() override {
        root_.reset();
        nv::ReloadSystemPaths();
    }
    // The host path of a drive path of the root.
    static fs::path Host(const std::string& drivePath) {
        auto host = win::DrivePathToHost(drivePath);
        if (!host) throw std::runtime_error("no drive for " + drivePath);
        return *host;
    }

    std::unique_ptr<nvtest::TempRoot> root_;
};

// A child process, killed with its own children and reaped when the object goes.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // A group of its own, so that its children go with it.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&pid_, args[0], nullptr, &attr, args.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace liststest
