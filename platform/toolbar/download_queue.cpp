/*
 * Runs downloads on one worker thread that the constructor starts. Queue checks the address and
 * folder, records an Item under its id with a fresh generation and appends (id, generation) to
 * waiting_. Run takes entries in order and calls Fetch with lock_ released. Fetch streams into a
 * ".part" file, records progress under lock_, and commits the result only if the item still has
 * the same generation, so a Delete or re-queue during a transfer leaves the newer state untouched.
 * The destructor sets stopping_, cancels running transfers and joins the worker.
 */
#include "platform/toolbar/download_queue.h"

#include <fstream>
#include <iostream>

#include "platform/drives/drives.h"

namespace win {
namespace fs = std::filesystem;

DownloadQueue::DownloadQueue(LogFn log, std::string caFile) : log_(std::move(log)), caFile_(std::move(caFile)) {
    // The thread starts in the body, after every member is initialised, because Run uses them at
    // once.
    worker_ = std::thread([this] { Run(); });
}

DownloadQueue::~DownloadQueue() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        for (auto& [id, item] : items_)
            if (item.transfer) item.transfer->Cancel();
    }
    changed_.notify_all();
    worker_.join();
}

void DownloadQueue::Log(std::string_view line) const {
    if (log_) {
        log_(line);
    } else {
        std::cerr << line << '\n';
    }
}

std::optional<std::string> DownloadQueue::FileNameOf(std::string_view address) {
    auto end = address.find_first_of("?#");
    if (end != std::string_view::npos) address = address.substr(0, end);
    auto slash = address.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string name(address.substr(slash + 1));
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return std::nullopt;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == ':') return std::nullopt;
    return name;
}

std::optional<fs::path> DownloadQueue::HostFolder(std::string_view folder) {
    if (folder.empty()) return std::nullopt;
    if (folder.size() >= 2 && folder[1] == ':') return DrivePathToHost(folder);
    std::string path(folder);
    for (char& c : path)
        if (c == '\\') c = '/';
    fs::path host(path);
    // Relative paths are refused.
    if (!host.is_absolute()) return std::nullopt;
    return host;
}

bool DownloadQueue::Queue(const std::string& address, const std::string& folder, const std::string& title,
                          const std::string& id) {
    auto name = FileNameOf(address);
    auto dir = HostFolder(folder);
    const bool web = address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
    if (id.empty() || !web || !name || !dir) {
        Log("Download queue: refused \"" + id + "\" of " + address + " into " + folder);
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        Item& item = items_[id];
        if (item.transfer) item.transfer->Cancel();
        // The replaced item gets a new generation, so an older waiting_ entry or a running Fetch
        // for the same id sees a mismatch and leaves it alone. The old item's running transfer is
        // cancelled just above.
        item = Item{address, title, *dir / *name, Phase::Queued, 0, 0, {}, nextGeneration_++, nullptr};
        waiting_.emplace_back(id, item.generation);
    }
    Log("Download queue: queued \"" + id + "\" (" + title + ") " + address);
    changed_.notify_all();
    return true;
}

std::string DownloadQueue::State(const std::string& id) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = items_.find(id);
    // Unknown ids and failures both start with "0"; only a failure adds its reason, as in "0 HTTP
    // status 404".
    if (it == items_.end()) return "0";
    const Item& item = it->second;
    switch (item.phase) {
        case Phase::Queued: return "1";
        case Phase::Loading: return "2 " + std::to_string(item.received) + "/" + std::to_string(item.expected);
        case Phase::Finished: return "3";
        case Phase::Failed: return "0 " + item.failure;
    }
    return "0";
}

bool DownloadQueue::Delete(const std::string& id) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = items_.find(id);
    if (it == items_.end()) return false;
    if (it->second.transfer) it->second.transfer->Cancel();
    // A finished file stays on disk. A running Fetch then finds no current item and removes its
    // .part file.
    items_.erase(it);
    return true;
}

std::optional<fs::path> DownloadQueue::TargetFile(const std::string& id) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = items_.find(id);
    if (it == items_.end()) return std::nullopt;
    return it->second.target;
}

void DownloadQueue::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || !waiting_.empty(); });
        // This is checked before taking work, so entries still in waiting_ at shutdown are never
        // fetched.
        if (stopping_) return;
        auto [id, generation] = waiting_.front();
        waiting_.pop_front();
        // The lock is released for the transfer so that State, Queue and Delete are not blocked
        // while a file loads.
        hold.unlock();
        Fetch(id, generation);
        hold.lock();
    }
}

void DownloadQueue::Fetch(const std::string& id, uint64_t generation) {
    HttpRequestSpec spec;
    fs::path target;
    std::shared_ptr<HttpTransfer> transfer;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = items_.find(id);
        // The worker can reach an entry whose item was deleted or replaced after it was queued.
        if (it == items_.end() || it->second.generation != generation) return;  // deleted or queued again
        spec.url = it->second.address;
        spec.caFile = caFile_;
        target = it->second.target;
        it->second.phase = Phase::Loading;
        // The transfer is stored in the item so that Delete, Queue and the destructor can cancel
        // it.
        transfer = it->second.transfer = std::make_shared<HttpTransfer>(spec);
    }
    // Still ours: the item was neither deleted nor queued again. lock_ held.
    auto current = [&]() -> Item* {
        // Callers must hold lock_.
        auto it = items_.find(id);
        return it != items_.end() && it->second.generation == generation ? &it->second : nullptr;
    };

    std::error_code ec;
    // Errors are ignored here; a folder that could not be made shows up as the open failure below.
    fs::create_directories(target.parent_path(), ec);
    fs::path part = target;
    part += ".part";
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    std::string failure;
    if (!out) {
        failure = "cannot write " + part.string();
    } else {
        // Each block goes straight to the file, and the write callback returns the stream's state.
        // Progress is recorded only while the item is still current.
        HttpResult result = transfer->Run(
            [&](std::string_view data) { return static_cast<bool>(out.write(data.data(), data.size())); },
            [&](uint64_t received, uint64_t expected) {
                std::lock_guard<std::mutex> hold(lock_);
                if (Item* item = current()) {
                    item->received = received;
                    item->expected = expected;
                }
                return true;
            });
        out.close();
        // A transport error is reported first, then any status other than 200 (a 404 gives "HTTP
        // status 404"), then a failed write.
        if (!result.ok()) {
            failure = std::string(HttpErrorName(result.error)) + " " + result.errorText;
        } else if (result.status != 200) {
            failure = "HTTP status " + std::to_string(result.status);
        } else if (!out) {
            failure = "cannot write " + part.string();
        }
    }
    std::lock_guard<std::mutex> hold(lock_);
    Item* item = current();
    if (!item) {
        // A stale item's partial file is removed and nothing is recorded, since the id now belongs
        // to a newer queue entry or to nothing.
        fs::remove(part, ec);
        Log("Download queue: \"" + id + "\" was deleted or queued again while loading");
        return;
    }
    item->transfer.reset();
    if (failure.empty()) {
        // The rename happens only after a whole, successful transfer, so the final name never
        // holds a partial file.
        fs::rename(part, target, ec);
        if (ec) failure = "cannot rename to " + target.string() + ": " + ec.message();
    }
    if (!failure.empty()) {
        fs::remove(part, ec);
        item->phase = Phase::Failed;
        item->failure = failure;
        Log("Download queue: \"" + id + "\" failed: " + failure);
        return;
    }
    item->phase = Phase::Finished;
    Log("Download queue: \"" + id + "\" finished: " + target.string());
}

}  // namespace win
