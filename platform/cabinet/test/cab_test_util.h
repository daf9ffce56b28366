// Small helpers shared by the cabinet tests.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/cabinet/cab_types.h"

namespace cabtest {

// Creates any missing parent folders and replaces an existing file.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes that compress a little but not to nothing.
inline std::string SampleBytes(size_t size, unsigned seed) {
    // A constant seed gives the same bytes on every run. About one step in four adds a random
    // byte, which keeps the text from compressing to almost nothing.
    std::mt19937 rng(seed);
    std::string text;
    text.reserve(size);
    static const char* const kWords[] = {"norvane ", "cabinet ", "member ", "folder ", "\r\n", "0123 "};
    while (text.size() < size) {
        if (rng() % 4 == 0) {
            text.push_back(static_cast<char>(rng() & 0xFF));
        } else {
            text += kWords[rng() % 6];
        }
    }
    // The last word can overshoot: asking for 10 bytes after "cabinet " and "member " gives 15,
    // which is cut back to 10.
    text.resize(size);
    return text;
}

// Runs a command line through the shell; its exit status.
inline int RunShell(const std::string& command) {
    int status = std::system(command.c_str());
    // A command killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveTool(const std::string& tool) { return RunShell("command -v " + tool + " >/dev/null 2>&1") == 0; }

// Wraps s in single quotes for the shell, and each quote inside becomes '\'' so that it's becomes
// 'it'\''s'.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q.push_back(c);
    }
    return q + "'";
}

// A CabFile that collects what is written into a string.
class StringSink : public win::CabFile {
public:
    explicit StringSink(std::string* target) : target_(target) {}
    int64_t Read(void*, size_t) override { return -1; }
    int64_t Write(const void* buffer, size_t bytes) override {
        target_->append(static_cast<const char*>(buffer), bytes);
        return static_cast<int64_t>(bytes);
    }
    // Only the position query Seek(0, SEEK_CUR) is answered, with the number of bytes collected so
    // far; every other seek fails.
    int64_t Seek(int64_t offset, int whence) override {
        if (whence == SEEK_CUR && offset == 0) return static_cast<int64_t>(target_->size());
        return -1;
    }

private:
    // Not owned: the string must outlive the sink.
    std::string* target_;
};

}  // namespace cabtest
