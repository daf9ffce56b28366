// A fresh, empty folder for one test, below the system's temporary folder, removed with
// everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace nvtest {

class TempDir {
public:
    // The folder is named after `prefix` and a random suffix.
    explicit TempDir(const std::string& prefix = "nvtest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace nvtest
