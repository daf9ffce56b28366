// Whole files as text, for tests that set up and check files.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace nvtest {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's content; false when it could not be written.
inline bool WriteFileText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace nvtest
