/*
 * Helpers shared by the filter-manager tests. MissingPrerequisite is meant to be checked first,
 * and the tests skip work when it returns text. Shell and Denied run a command and classify how it
 * failed. UnloadDriverAndWait polls until no drive is attached any more. ReadText and WriteText
 * move whole files as strings.
 */
#include "service/filter/test/driver_support.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/fltmgr/user/fltuser.h"

namespace nvfilter {

std::string MissingPrerequisite() {
    // Root is checked before /dev/fuse, so a non-root run reports the root message even when FUSE
    // is also unusable.
    if (geteuid() != 0) return "the filter manager loads drivers for root only: run the test as root";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing or not usable: the filter manager mounts FUSE";
    return {};
}

// The command goes to sh as one argument, so quotes, redirections and && in it are read by the
// shell.
nvtest::ProcessResult Shell(const std::string& command) { return nvtest::RunProcess({"/bin/sh", "-c", command}); }

// Both conditions must hold: a command that fails with any other message does not count as denied.
bool Denied(const nvtest::ProcessResult& result) {
    return result.exitCode != 0 && result.err.find("Permission denied") != std::string::npos;
}

// FilterUnload's result is ignored, so this also serves when the driver is not loaded. The loop
// polls at most 200 times at 50 ms, about 10 s, and then returns with nothing reported.
void UnloadDriverAndWait() {
    win::FilterUnload(std::string_view("nv_prot"));
    for (int i = 0; i < 200; ++i) {
        std::vector<win::AttachedVolume> volumes;
        if (win::FilterListVolumes(volumes) == win::S_OK && volumes.empty()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A file that cannot be opened reads as an empty string, so callers can poll files that do not
// exist yet.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file is truncated first, so the text replaces any earlier content.
void WriteText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace nvfilter
