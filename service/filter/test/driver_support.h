// What the tests against the real filter manager share: a machine root whose drive C: the
// driver protects, and shell commands run as separate processes (the process connected to
// the port is the driver's trusted one, so the test's own operations are never asked about).
#pragma once

#include <filesystem>
#include <string>

#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace nvfilter {

// Empty when the test can run, else why not (root and /dev/fuse are needed).
std::string MissingPrerequisite();

// A shell command line run by /bin/sh -c as its own process.
nvtest::ProcessResult Shell(const std::string& command);
// True when the command failed and said "Permission denied".
bool Denied(const nvtest::ProcessResult& result);

// Unloads "nv_prot" (when loaded) and waits until no drive is attached any more, so that the
// machine root can be removed.
void UnloadDriverAndWait();

std::string ReadText(const std::filesystem::path& path);
void WriteText(const std::filesystem::path& path, const std::string& text);

}  // namespace nvfilter
