// A fresh, empty machine root for one test: made below the system's temporary folder,
// named in NORVANE_ROOT for the test's process and its children, removed afterwards. It owns
// what runs for the root on its own: a filter-manager host still serving it is ended first.
#pragma once

#include <filesystem>
#include <string>

namespace nvtest {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// The folder that holds the built programs (nvadm, test helpers), from NV_BUILD_BIN or,
// failing that, the folder of the running test binary's build tree.
std::filesystem::path BuildBinDir();

}  // namespace nvtest
