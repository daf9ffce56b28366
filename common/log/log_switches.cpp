#include "common/log/log_switches.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>
#include <mutex>
#include <sstream>

#include "platform/registry/registry.h"

namespace nv::logging {
namespace {

// The switches in force: read on every message without a lock. Each (re)load makes a new
// immutable record; earlier records stay alive for readers that still hold them.
std::atomic<const Switches*> g_current{nullptr};

std::mutex& SwitchesLock() {  // guards Records() and (re)loading
    static std::mutex lock;
    return lock;
}

std::vector<std::unique_ptr<const Switches>>& Records() {
    static std::vector<std::unique_ptr<const Switches>> records;
    return records;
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
    if (const Switches* s = g_current.load(std::memory_order_acquire)) return *s;
    std::lock_guard<std::mutex> guard(SwitchesLock());
    if (const Switches* s = g_current.load(std::memory_order_acquire)) return *s;
    auto s = std::make_unique<Switches>();
    ReadRegistry(*s);
    ReadEnvironment(*s);
    Records().push_back(std::move(s));
    g_current.store(Records().back().get(), std::memory_order_release);
    return *Records().back();
}

void Reload() {
    std::lock_guard<std::mutex> guard(SwitchesLock());
    g_current.store(nullptr, std::memory_order_release);
}

}  // namespace nv::logging
