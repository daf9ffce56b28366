// The registry of archive kinds, one per process, created on first use. The cabinet kind
// registers itself with id 1, name "CAB" and no library.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/archive/archive_frame.h"

namespace nv {

constexpr int kArchiveTypeCab = 1;

struct TArchiveKind {
    int id = 0;
    std::string name;     // also the file extension without the dot
    std::string library;  // empty when the kind needs none
    bool available = false;
    std::function<std::unique_ptr<tArchiveFrame>(TArchive&)> factory;
};

class TArchiveManager {
public:
    static TArchiveManager& Instance();

    // A kind is available when it names no library or its library is in the program folder.
    void Register(int id, std::string name, std::string library,
                  std::function<std::unique_ptr<tArchiveFrame>(TArchive&)> factory);
    bool Find(int id, TArchiveKind* kind) const;
    // By extension (with or without the dot), letter case ignored.
    bool FindByExtension(std::string_view extension, TArchiveKind* kind) const;
    std::vector<TArchiveKind> Kinds() const;

private:
    TArchiveManager();
    mutable std::mutex lock_;  // guards kinds_
    std::vector<TArchiveKind> kinds_;
};

}  // namespace nv
