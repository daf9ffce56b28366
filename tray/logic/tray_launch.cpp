/*
 * Starts the control center. CenterCommand builds the words of the command. StartCenterProgram
 * maps the center's drive path to a host path and adds pkexec when the effective user is not root.
 * It then wraps each word in double quotes, joins them with spaces and creates the process without
 * waiting for it.
 */
#include "tray/logic/tray_launch.h"

#include <unistd.h>

#include <exception>

#include "common/log/log.h"
#include "common/settings/settings.h"
#include "platform/drives/drives.h"
#include "platform/process/process.h"

namespace nv {
namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";

std::string Quoted(const std::string& word) { return "\"" + word + "\""; }

}  // namespace

// E.g. ("/a/center", "/showupdate", true) gives {kPkexec, "/a/center", "/showupdate"}; an empty
// argument adds no word.
std::vector<std::string> CenterCommand(const std::string& centerHostPath, const std::string& argument, bool elevate) {
    std::vector<std::string> words;
    if (elevate) words.push_back(kPkexec);
    words.push_back(centerHostPath);
    if (!argument.empty()) words.push_back(argument);
    return words;
}

bool StartCenterProgram(const std::string& argument) {
    auto host = win::DrivePathToHost(CenterPath());
    if (!host) {
        LogError("StartCenterProgram " + CenterPath() + " has no host path");
        return false;
    }
    std::string commandLine;
    // Only a process whose effective user id is not 0 is started through pkexec.
    for (const auto& word : CenterCommand(host->string(), argument, ::geteuid() != 0)) {
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += Quoted(word);
    }
    try {
        win::ProcessHandle started = win::CreateProcess(commandLine);
        LogInfo("StartCenterProgram " + commandLine + " pid=" + std::to_string(started.pid()));
        // The result is whether the handle is valid; an exception from CreateProcess is logged and
        // gives false.
        return started.valid();
    } catch (const std::exception& e) {
        LogError("StartCenterProgram " + commandLine + ": " + e.what());
        return false;
    }
}

}  // namespace nv
