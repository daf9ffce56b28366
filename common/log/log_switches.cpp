#include "common/log/log_switches.h"

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "platform/registry/registry.h"

namespace nv::logging {
namespace {

// Guarded by SwitchesLock(): written once per (re)load, read-only afterwards.
Switches g_switches;
bool g_loaded = false;

std::mutex& SwitchesLock() {
    static std::mutex lock;
    return lock;
}

void ReadRegistry(Switches& s) {
    for (win::Hive hive : {win::Hive::CurrentUser, win::Hive::LocalMachine}) {
        std::optional<win::RegistryKey> key;
        try {
            key = win::RegistryKey::Open(hive, "SOFTWARE\\KW");
        } catch (const win::RegistryError&) {
            // No readable registry: logging stays off, as without the viewer's key.
            continue;
        }
        if (!key) continue;
        s.on = key->Read("VERSION").has_value();
        if (auto window = key->ReadDword("windowHandle")) s.viewerWindow = *window;
        s.toViewer = key->ReadDword("messageLog") == 1u;
        if (key->ReadDword("fileLog") == 1u) s.fileLog = true;
        if (key->ReadDword("errorReport") == 1u) s.errorReports = true;
        if (auto level = key->ReadDword("commLogLevel")) s.commThreshold = static_cast<int>(*level);
        return;  // the first hive that holds the key decides
    }
}

void ReadEnvironment(Switches& s) {
    const char* env = std::getenv("NORVANE_LOG");
    if (env == nullptr) return;
    std::stringstream list(env);
    std::string item;
    while (std::getline(list, item, ',')) {
        if (item == "on") s.on = true;
        if (item == "file") s.fileLog = true;
        if (item == "err") s.errorReports = true;
        if (item == "stderr") s.debugToStderr = true;
        if (item.rfind("comm=", 0) == 0) s.commThreshold = std::atoi(item.c_str() + 5);
    }
}

}  // namespace

const Switches& Current() {
    std::lock_guard<std::mutex> guard(SwitchesLock());
    if (!g_loaded) {
        Switches s;
        ReadRegistry(s);
        ReadEnvironment(s);
        g_switches = s;
        g_loaded = true;
    }
    return g_switches;
}

void Reload() {
    std::lock_guard<std::mutex> guard(SwitchesLock());
    g_loaded = false;
}

}  // namespace nv::logging
