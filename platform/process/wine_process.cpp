/*
 * Tells whether a process runs under Wine's loader, judged by the file name its /proc exe link
 * points to. It then picks the Windows drive path out of the command line Wine left in its
 * arguments. WineProgramPath reads /proc/<pid>/cmdline whole, NUL separators included, and
 * WineProgramOfCommandLine treats those NULs as blanks.
 */
#include "platform/process/wine_process.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/text/char_case.h"

namespace win {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\0'; }

bool IsDrivePath(std::string_view path) {
    // OR with 0x20 folds an ASCII upper-case letter to lower case, so both "C:\" and "c:\" pass.
    return path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
           path[2] == '\\';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The first ".exe" followed by a blank or the end; npos when none.
size_t EndOfExeWord(std::string_view text) {
    const std::string lower = AsciiLowerCase(text);
    // The search runs on a lower-cased copy, so ".EXE" matches as well.
    for (size_t at = lower.find(".exe"); at != std::string::npos; at = lower.find(".exe", at + 1)) {
        const size_t end = at + 4;
        // For "a.exec.exe x", the first ".exe" is followed by 'c' and is skipped; the second ends
        // right before the blank.
        if (end == text.size() || IsBlank(text[end])) return end;
    }
    return std::string_view::npos;
}

}  // namespace

bool IsWineLoaderName(std::string_view fileName) {
    static constexpr std::array<std::string_view, 4> kLoaders = {"wine64", "wine", "wine64-preloader",
                                                                 "wine-preloader"};
    for (auto loader : kLoaders) {
        if (fileName == loader) return true;
    }
    return false;
}

std::optional<std::string> WineProgramOfCommandLine(std::string_view commandLine) {
    std::string_view text = TrimBlanks(commandLine);
    std::string_view program;
    if (!text.empty() && text.front() == '"') {
        const size_t close = text.find('"', 1);
        // A quote with no closing quote takes the rest of the text. A lone `"` gives an empty
        // program, which then fails the drive check.
        program = text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else if (size_t exeEnd = EndOfExeWord(text); exeEnd != std::string_view::npos) {
        program = text.substr(0, exeEnd);
    } else {
        size_t wordEnd = 0;
        while (wordEnd < text.size() && !IsBlank(text[wordEnd])) ++wordEnd;
        program = text.substr(0, wordEnd);
    }
    if (!IsDrivePath(program)) return std::nullopt;
    std::string path(program);
    for (char& c : path) {
        // Restores spaces where a path was split across NUL-separated arguments.
        if (c == '\0') c = ' ';
    }
    return path;
}

std::optional<std::string> WineProgramPath(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
    // Fails for a vanished pid, or when the link cannot be read, so such processes count as not
    // Wine.
    if (ec || !IsWineLoaderName(exe.filename().string())) return std::nullopt;
    std::ifstream in(proc + "/cmdline", std::ios::binary);
    const std::string commandLine((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return WineProgramOfCommandLine(commandLine);
}

}  // namespace win
