// The toolbar's download queue: plug-ins queue files by an id of their choosing, the queue
// fetches them one after the other over HTTP(S) and keeps each one's state until it is
// deleted.
//
// States (the first character of State()): "0" none (never queued, deleted, or failed: the
// reason is logged and follows the digit), "1" queued, "2" loading (followed by the bytes so
// far and the announced size), "3" finished. A file is written as "<name>.part" beside its
// final name and renamed when it is whole, so a finished state always names a whole file.
// The file name is the address's last path segment (the text after its last "/", without a
// query); names that could leave the folder are refused.
//
// Folders are host paths or drive paths ("C:\...\update\"); a missing folder is made.
//
// Thread safety: every operation may be called from any thread; lock_ guards the items. The
// worker thread runs one transfer at a time; Delete() cancels a running one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/net/http.h"

namespace win {

class DownloadQueue {
public:
    using LogFn = std::function<void(std::string_view)>;
    // caFile: an extra CA bundle to trust (tests); empty: the system store.
    explicit DownloadQueue(LogFn log, std::string caFile = {});
    ~DownloadQueue();
    DownloadQueue(const DownloadQueue&) = delete;
    DownloadQueue& operator=(const DownloadQueue&) = delete;

    // False (logged) for an unusable address, folder or file name.
    bool Queue(const std::string& address, const std::string& folder, const std::string& title, const std::string& id);
    std::string State(const std::string& id) const;
    // Stops a running transfer and forgets the id; a finished file stays.
    bool Delete(const std::string& id);
    // Where a queued id is (or will be) stored; nothing for an unknown id.
    std::optional<std::filesystem::path> TargetFile(const std::string& id) const;

    // The file name a download of that address gets, or nothing when it has none usable.
    static std::optional<std::string> FileNameOf(std::string_view address);
    // A folder as the queue takes it: drive paths mapped to host paths, "\" to "/".
    static std::optional<std::filesystem::path> HostFolder(std::string_view folder);

private:
    enum class Phase { Queued, Loading, Finished, Failed };
    struct Item {
        std::string address, title;
        std::filesystem::path target;
        Phase phase = Phase::Queued;
        uint64_t received = 0, expected = 0;
        std::string failure;
        uint64_t generation = 0;  // a re-queue of the id makes the running transfer stale
        std::shared_ptr<HttpTransfer> transfer;
    };

    void Run();
    void Fetch(const std::string& id, uint64_t generation);
    void Log(std::string_view line) const;

    LogFn log_;
    std::string caFile_;
    mutable std::mutex lock_;  // guards items_, waiting_, nextGeneration_, stopping_
    std::condition_variable changed_;
    std::map<std::string, Item> items_;
    std::deque<std::pair<std::string, uint64_t>> waiting_;
    uint64_t nextGeneration_ = 1;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace win
