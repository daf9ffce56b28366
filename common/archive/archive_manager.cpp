/*
 * Keeps a per-process table of archive kinds, each with an id, a name that doubles as its
 * extension, an optional library and a factory for its frame objects. All reads and writes of the
 * table happen under a mutex, and lookups hand back copies of the entries. The single instance is
 * built on first use, and its constructor registers the cabinet kind.
 */
#include "common/archive/archive_manager.h"

#include <filesystem>

#include "common/archive/cab_archive.h"
#include "common/defs/hash32.h"

namespace nv {

namespace fs = std::filesystem;

TArchiveManager& TArchiveManager::Instance() {
    // A function-local static is initialised once even when several threads race to reach it
    // first.
    static TArchiveManager instance;
    return instance;
}

TArchiveManager::TArchiveManager() {
    Register(kArchiveTypeCab, "CAB", "", [](TArchive& owner) { return std::make_unique<tCABArchive>(owner); });
}

void TArchiveManager::Register(int id, std::string name, std::string library,
                               std::function<std::unique_ptr<tArchiveFrame>(TArchive&)> factory) {
    bool available = true;
    if (!library.empty()) {
        std::error_code ec;
        // The library is looked for next to the running executable, which is found through
        // /proc/self/exe. If that link cannot be read, the kind is marked unavailable.
        fs::path programDir = fs::read_symlink("/proc/self/exe", ec).parent_path();
        available = !ec && fs::exists(programDir / library, ec);
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Registering an id that already exists replaces that entry in place, so it keeps its position
    // and no duplicate ids arise.
    for (auto& kind : kinds_) {
        if (kind.id == id) {
            kind = TArchiveKind{id, std::move(name), std::move(library), available, std::move(factory)};
            return;
        }
    }
    kinds_.push_back(TArchiveKind{id, std::move(name), std::move(library), available, std::move(factory)});
}

bool TArchiveManager::Find(int id, TArchiveKind* kind) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& k : kinds_) {
        if (k.id == id) {
            *kind = k;
            return true;
        }
    }
    return false;
}

bool TArchiveManager::FindByExtension(std::string_view extension, TArchiveKind* kind) const {
    // Only one leading dot is removed, so ".cab" and "CAB" both match the "CAB" kind, while "" or
    // "." find nothing.
    if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    if (extension.empty()) return false;
    const std::string wanted = AnsiLowerCase(extension);
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& k : kinds_) {
        if (AnsiLowerCase(k.name) == wanted) {
            *kind = k;
            return true;
        }
    }
    return false;
}

std::vector<TArchiveKind> TArchiveManager::Kinds() const {
    std::lock_guard<std::mutex> guard(lock_);
    return kinds_;
}

}  // namespace nv
