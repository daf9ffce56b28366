/*
 * Builds the command lines that start the center and tray programs of the program folder and
 * launches them. Each program's drive path is first turned into a host path. CenterCommand puts
 * pkexec in front only when asked to. StartCenterProgram asks for that only with
 * Elevation::WhenNotRoot and only when the effective user is not root. Start quotes each word,
 * joins the words with blanks, hands the line to win::CreateProcess and logs the outcome.
 */
#include "common/launch/program_launch.h"

#include <unistd.h>

#include <exception>
#include <filesystem>

#include "common/log/log.h"
#include "common/settings/settings.h"
#include "platform/drives/drives.h"
#include "platform/process/process.h"

namespace nv {
namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";

// Wrapping each word in double quotes keeps a path with blanks as one word. For example,
// {"/usr/bin/pkexec", "/opt/nv/Norvane.exe", "/startsrv"} joins to "\"/usr/bin/pkexec\"
// \"/opt/nv/Norvane.exe\" \"/startsrv\"".
std::string Quoted(const std::string& word) { return "\"" + word + "\""; }

bool Start(const char* who, const std::vector<std::string>& words) {
    std::string commandLine;
    for (const auto& word : words) {
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += Quoted(word);
    }
    try {
        win::ProcessHandle started = win::CreateProcess(commandLine);
        // The pid is logged before validity is checked, so the log line appears either way; the
        // result is only the handle's validity.
        LogInfo(std::string(who) + " " + commandLine + " pid=" + std::to_string(started.pid()));
        return started.valid();
    } catch (const std::exception& e) {
        LogError(std::string(who) + " " + commandLine + ": " + e.what());
        return false;
    }
}

}  // namespace

std::vector<std::string> CenterCommand(const std::string& centerHostPath, const std::string& argument, bool elevate) {
    std::vector<std::string> words;
    if (elevate) words.push_back(kPkexec);
    words.push_back(centerHostPath);
    if (!argument.empty()) words.push_back(argument);
    return words;
}

// This tests the effective user id, so a process that runs with root's effective id counts as root
// and skips pkexec.
bool NeedsElevation() { return ::geteuid() != 0; }

bool StartCenterProgram(const std::string& argument, Elevation elevation) {
    auto host = win::DrivePathToHost(CenterPath());
    if (!host) {
        LogError("StartCenterProgram " + CenterPath() + " has no host path");
        return false;
    }
    return Start("StartCenterProgram", CenterCommand(host->string(), argument, elevation == Elevation::WhenNotRoot && NeedsElevation()));
}

bool StartTrayProgram() {
    auto host = win::DrivePathToHost(TrayPath());
    std::error_code ec;
    // The error_code overload keeps is_regular_file from throwing; a stat error reads as a missing
    // file.
    if (!host || !std::filesystem::is_regular_file(*host, ec)) {
        LogWarning("StartTrayProgram " + TrayPath() + " is missing");
        return false;
    }
    return Start("StartTrayProgram", {host->string()});
}

}  // namespace nv
