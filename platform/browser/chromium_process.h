// Owns one Chromium process started for remote debugging over a pipe: Chromium reads commands
// on its descriptor 3 and writes replies and events on its descriptor 4. Chromium runs in a
// process group of its own with its own profile folder (the given one, or a temporary folder
// that is removed with this object), and ends with this object: its whole group is killed
// when it has not ended by itself. It also dies when our process dies (parent-death signal;
// Linux ties that signal to the thread that started Chromium, so start it on a thread that
// lives as long as the browser should, such as the program's main thread).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/root/unique_fd.h"

namespace win {

struct ChromiumOptions {
    std::filesystem::path executable = "/usr/bin/chromium";
    std::filesystem::path profile;      // empty: a temporary folder, removed at the end
    std::optional<bool> headless;       // unset: headless when there is no display
    std::string hostResolverRules;      // Chromium's --host-resolver-rules, when not empty
    std::vector<std::string> extraArguments;
    std::string startUrl = "about:blank";
};

// Raised when Chromium cannot be started at all.
class BrowserStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ChromiumProcess {
public:
    // Starts Chromium; throws BrowserStartError when the program is missing or fork fails.
    explicit ChromiumProcess(const ChromiumOptions& options);
    ~ChromiumProcess();
    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    // Our ends of the pipe (taken once): commands go into ToBrowser, messages come from FromBrowser.
    UniqueFd TakeToBrowser() { return std::move(toBrowser_); }
    UniqueFd TakeFromBrowser() { return std::move(fromBrowser_); }

    pid_t ProcessId() const { return pid_; }
    const std::filesystem::path& Profile() const { return profile_; }
    bool Headless() const { return headless_; }
    const std::vector<std::string>& Arguments() const { return arguments_; }

    // Waits up to `patience` for Chromium to end; its end as text ("exit status 0",
    // "killed by signal 9"), or nullopt while it still runs.
    std::optional<std::string> WaitForEnd(std::chrono::milliseconds patience);
    // Kills the whole process group and collects the process.
    void Kill();

    // True when the program uses a display (DISPLAY or WAYLAND_DISPLAY set).
    static bool DisplayAvailable();

private:
    std::vector<std::string> BuildArguments(const ChromiumOptions& options) const;
    std::optional<std::string> Reap(bool block);

    pid_t pid_ = -1;
    bool headless_ = true;
    std::filesystem::path profile_;
    bool temporaryProfile_ = false;
    std::vector<std::string> arguments_;
    UniqueFd toBrowser_, fromBrowser_;
    std::mutex reapLock_;  // guards pid_ reaping and end_
    std::optional<std::string> end_;
};

}  // namespace win
