// What the logging module does in this process, decided once at the first message.
#pragma once

#include <cstdint>
#include <optional>

namespace nv::logging {

struct Switches {
    bool on = false;                      // the viewer's key "SOFTWARE\KW" has "VERSION"
    std::optional<uint64_t> viewerWindow; // "windowHandle" (REG_DWORD)
    bool toViewer = false;                // "messageLog" = 1: to the viewer window, else debug output
    bool debugToStderr = false;           // debug output also goes to standard error
    bool fileLog = false;                 // general log file "<exe>.log"
    int fileThreshold = 10;               // levels below it go to the general log file
    bool commLog = true;                  // communication log "<exe>.ulog"
    int commThreshold = 0;                // levels up to it go to the communication log
    bool errorReports = false;            // error-report file "<exe>.err"
};

// The process's switches: the viewer's registry key (HKCU first, then HKLM), then the
// environment variable NORVANE_LOG, a comma-separated list that a person debugging a machine
// sets without touching the registry:
//   on         logging on, as if the viewer's key were there
//   file       general log file on (all levels)
//   err        error-report file on
//   comm=N     communication log threshold N (3 logs every pipe frame)
//   stderr     debug output to standard error as well
// The registry may switch the files on too: DWORD values "fileLog", "errorReport" = 1 and
// "commLogLevel" = N under the same key.
const Switches& Current();

// Reads the switches again (tests).
void Reload();

}  // namespace nv::logging
