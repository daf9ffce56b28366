// MMRGUpdaterC: keeps the domain database current. On request (automatic at most every 0.3
// days, or by the user) it reports the database build to the rating service, fetches the
// listed files into the update folder, moves plain files and unpacks cabinets into the
// "domains" folder, and starts TIndexerThread, which rebuilds "index.dat" and swaps the new
// database into the running checker.
//
// The network and the cabinet layer are reached through IUpdateTransport and an unpack
// function, so the updater does not depend on how they are built.
//
// Threads: the updater's own thread makes one pass every 100 ms. The browser side writes the
// state and the forced flag and reads the rest; these are atomics. The file list is guarded
// by filesLock_. The indexer runs on its own thread, one at a time.
//
// Choices: a listed file is fetched only when its URL is http or https and its name (the
// last path segment, without the query) is a plain file name (letters, digits, ".", "-",
// "_"), so an answer cannot steer a write outside the update and database folders. The old
// database is not freed after a grace period: checks hold it by reference, and it goes when
// the last of them ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "addon/engine/base/engine_clock.h"

namespace mrg {

class IConfigSource;
class MDomainCheckerC;

enum class UpdaterState : uint8_t {
    Idle = 0,
    AutoRequested = 1,
    CheckRequested = 2,
    Checked = 3,
    DownloadRequested = 4,
    Downloading = 5,
    Done = 6,
    ServiceError = 7,
    FileFailed = 8,
};

class IUpdateTransport {
public:
    virtual ~IUpdateTransport() = default;
    // The rating service's SendNewVersion (t=0, d=version): true with the answer text for a
    // successful call.
    virtual bool SendNewVersion(const std::string& serviceBase, const std::string& version, std::string& answer) = 0;
    // Fetches url into file; progress(received, expected) after each chunk.
    virtual bool DownloadFile(const std::string& url, const std::filesystem::path& file,
                              const std::function<void(uint64_t, uint64_t)>& progress) = 0;
};

struct TFileInfo {
    std::string fileName;
    std::string url;
    std::filesystem::path targetFolder;
};

// The files of a version answer ("result" with "OK" and "files" of "ver url=..."); false when
// the answer is not a successful one. Entries with unusable URLs or names are left out and
// logged.
bool ParseVersionAnswer(const std::string& xml, const std::filesystem::path& targetFolder,
                        std::vector<TFileInfo>& files);
// The last path segment of a URL without query or fragment, or empty when it is not a plain
// file name.
std::string UpdateFileName(const std::string& url);

struct UpdaterSetup {
    std::filesystem::path dataFolder;  // "MRGData"; the update folder is its parent's "Update"
    IConfigSource* config = nullptr;   // thread-safe (MSharedConfigC); not owned
    IUpdateTransport* transport = nullptr;  // not owned
    MDomainCheckerC* checker = nullptr;     // not owned; the indexer swaps its database
    std::function<bool(const std::filesystem::path& cabinet, const std::filesystem::path& folder)> unpackCabinet;
    std::function<bool()> firstDownloadPending;   // the host still downloads the full package
    std::function<void(bool downloading)> setAllowExit;  // "BKMRG_ALLOW_EXIT": "NO" while true
    std::function<void()> startDataLoader;        // after a swap (reloads the checker's stores)
    TClock* clock = nullptr;                      // the system clock when null
};

class TIndexerThread;

class MMRGUpdaterC {
public:
    static constexpr double kAutoInterval = 0.3;  // days
    static constexpr int kTries = 3;
    static constexpr int kPassMs = 100;

    explicit MMRGUpdaterC(UpdaterSetup setup);
    ~MMRGUpdaterC();  // stops the thread and waits for a running indexer
    MMRGUpdaterC(const MMRGUpdaterC&) = delete;
    MMRGUpdaterC& operator=(const MMRGUpdaterC&) = delete;

    void Start();
    void Stop();

    UpdaterState State() const { return static_cast<UpdaterState>(state_.load()); }
    void SetState(UpdaterState s) { state_.store(static_cast<uint8_t>(s)); }
    void SetForced(bool f) { forced_.store(f); }
    bool Forced() const { return forced_.load(); }
    bool Downloading() const { return downloading_.load(); }
    bool Idle() const { return idle_.load(); }
    int Progress() const { return progress_.load(); }
    int CurrentFile() const { return currentFile_.load(); }
    std::vector<TFileInfo> Files() const;
    bool IndexerRunning() const;
    const std::filesystem::path& UpdateFolder() const { return updateFolder_; }

    // Waits until the indexer started by the last pass has finished (tests, unload).
    void WaitForIndexer();

    // One pass of the loop (the thread runs it every 100 ms).
    void Pass();

private:
    void Run();
    void ReadSettings();
    bool FetchFile(size_t index, size_t count, const TFileInfo& file);
    bool PlaceFile(const TFileInfo& file, const std::filesystem::path& downloaded);
    void StartIndexer();

    UpdaterSetup setup_;
    std::filesystem::path updateFolder_;
    TClock& clock_;
    std::string serviceBase_;
    double lastUpdate_ = 0.0;  // the updater thread's own, as are serviceBase_ and settingsRead_
    bool settingsRead_ = false;

    std::atomic<uint8_t> state_{0};
    std::atomic<bool> forced_{false};
    std::atomic<bool> downloading_{false};
    std::atomic<bool> idle_{true};
    std::atomic<int> progress_{0};
    std::atomic<int> currentFile_{0};

    mutable std::mutex filesLock_;  // guards files_
    std::vector<TFileInfo> files_;

    mutable std::mutex indexerLock_;  // guards indexer_
    std::shared_ptr<TIndexerThread> indexer_;

    std::mutex stopLock_;  // guards stop_
    std::condition_variable stopSignal_;
    bool stop_ = false;
    std::thread thread_;
};

// Rebuilds "index.dat" from the data files, loads it in index-only mode and makes it the
// checker's database; then clears the allow-exit text and starts the data loader.
class TIndexerThread {
public:
    TIndexerThread(std::filesystem::path domainsFolder, MDomainCheckerC* checker,
                   std::function<void(bool)> setAllowExit, std::function<void()> startDataLoader);
    ~TIndexerThread();  // waits for the thread
    bool Finished() const { return finished_.load(); }
    bool Succeeded() const { return succeeded_.load(); }
    void Wait();

private:
    void Run();
    std::filesystem::path folder_;
    MDomainCheckerC* checker_;
    std::function<void(bool)> setAllowExit_;
    std::function<void()> startDataLoader_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> succeeded_{false};
    std::mutex joinLock_;  // guards joining thread_
    std::thread thread_;
};

}  // namespace mrg
