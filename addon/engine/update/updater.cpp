/*
 * Asks a rating service which data files are newer than the loaded domain database, downloads each
 * into an Update folder beside the data folder with retries, and places them: cabinets are
 * unpacked, plain files replace the old one with a .old fallback. A TIndexerThread then loads a
 * fresh database from the domains folder and swaps it into the checker. Other threads write
 * commands into the atomic state byte. Each Pass reads it once, runs the check and/or the
 * download, and writes its result back only if no new command arrived meanwhile. Run repeats Pass
 * every kPassMs until Stop. The file list is shared under filesLock_, the indexer under
 * indexerLock_.
 */
#include "addon/engine/update/updater.h"

#include <sys/stat.h>

#include <cmath>
#include <exception>

#include "addon/engine/base/engine_config.h"
#include "addon/engine/base/engine_log.h"
#include "addon/engine/checker/domain_checker.h"
#include "addon/engine/database/domain_database.h"
#include "addon/engine/xml/xml_parser.h"

namespace fs = std::filesystem;

namespace mrg {
namespace {

// Accepts 1 to 128 letters, digits, dots, dashes and underscores, but not "." or "..", so the name
// cannot hold a separator or a percent escape when it is joined to a folder.
bool PlainFileName(const std::string& name) {
    if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool HttpScheme(const std::string& url) {
    auto lower = url.substr(0, 8);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return s;
}

// Files of the database folder get their normal rights back (readable by all, writable by
// their owner), whatever a cabinet said.
void NormalAttributes(const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        // A chmod that fails is ignored; the placing still counts as done.
        if (e.is_regular_file(ec)) ::chmod(e.path().c_str(), 0644);
    }
}

// A failed removal is logged only, so a leftover file never fails an update.
void RemoveLogged(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) LogWarning("MMRGUpdaterC cannot delete " + file.string() + ": " + ec.message());
}

}  // namespace

std::string UpdateFileName(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return PlainFileName(name) ? name : std::string();
}

// files is cleared first, so a failure leaves it empty. False only for unparseable XML or a
// missing result/OK; refused entries are logged and skipped.
bool ParseVersionAnswer(const std::string& xml, const fs::path& targetFolder, std::vector<TFileInfo>& files) {
    files.clear();
    MXMLParserC parser;
    parser.SetText(xml);
    try {
        parser.Parse();
    } catch (const std::exception& e) {
        LogError(std::string("MMRGUpdaterC version answer unreadable: ") + e.what());
        return false;
    }
    const MXMLTokenC* result = parser.Root().Child("result");
    if (!result || !result->Child("OK")) {
        LogError("MMRGUpdaterC version answer without result/OK");
        return false;
    }
    const MXMLTokenC* list = result->Child("files");
    if (!list) return true;  // no new versions
    for (size_t i = 0;; ++i) {
        const MXMLTokenC* ver = list->Child("ver", i);
        if (!ver) break;
        std::string url;
        if (!ver->Attribute("url", url)) continue;
        // Entities are decoded before the name and scheme checks, so those checks see the URL that
        // will be requested.
        url = DecodeEntities(url);
        std::string name = UpdateFileName(url);
        if (!HttpScheme(url) || name.empty()) {
            LogError("MMRGUpdaterC refuses the listed file " + url);
            continue;
        }
        files.push_back({name, url, targetFolder});
    }
    return true;
}

MMRGUpdaterC::MMRGUpdaterC(UpdaterSetup setup)
    : setup_(std::move(setup)),
      updateFolder_(setup_.dataFolder.parent_path() / "Update"),
      clock_(setup_.clock ? *setup_.clock : SystemClock()) {}

MMRGUpdaterC::~MMRGUpdaterC() {
    // Stop joins the pass thread first, so no new indexer can start while the current one is
    // waited for.
    Stop();
    WaitForIndexer();
}

void MMRGUpdaterC::Start() {
    // A second Start while the thread runs does nothing.
    if (thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(stopLock_);
        stop_ = false;
    }
    thread_ = std::thread([this] { Run(); });
}

void MMRGUpdaterC::Stop() {
    {
        std::lock_guard<std::mutex> hold(stopLock_);
        stop_ = true;
    }
    // Wakes Run from its wait at once instead of after the rest of kPassMs.
    stopSignal_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MMRGUpdaterC::ReadSettings() {
    serviceBase_.clear();
    if (setup_.config) setup_.config->GetCfgStr("MRG_SERVICE", "", serviceBase_);
    // An empty or missing MRG_SERVICE falls back to the built-in base.
    if (serviceBase_.empty()) serviceBase_ = "https://rating.tarvex.example/mrg.asmx";
    lastUpdate_ = 0.0;
    // A failed read leaves 0, so the interval counts from time zero.
    if (setup_.config && !setup_.config->GetCfgFloat("MRG_LASTUPDATE", 0.0, lastUpdate_)) lastUpdate_ = 0.0;
    settingsRead_ = true;
}

void MMRGUpdaterC::Run() {
    ReadSettings();  // once, at the start of the thread
    // The lock is held only around stop_ and the wait; Pass runs unlocked, so Stop can set the
    // flag during a pass.
    std::unique_lock<std::mutex> hold(stopLock_);
    while (!stop_) {
        hold.unlock();
        try {
            Pass();
        } catch (const std::exception& e) {
            LogError(std::string("MMRGUpdaterC.Execute error ") + e.what());
            // The state was not written back, so the same command runs again on the next pass;
            // idle_ is set so callers waiting for Idle do not hang.
            idle_ = true;
        }
        hold.lock();
        stopSignal_.wait_for(hold, std::chrono::milliseconds(kPassMs), [this] { return stop_; });
    }
}

std::vector<TFileInfo> MMRGUpdaterC::Files() const {
    std::lock_guard<std::mutex> hold(filesLock_);
    return files_;
}

bool MMRGUpdaterC::IndexerRunning() const {
    std::lock_guard<std::mutex> hold(indexerLock_);
    // A finished indexer stays in indexer_ until StartIndexer replaces it.
    return indexer_ && !indexer_->Finished();
}

void MMRGUpdaterC::WaitForIndexer() {
    std::shared_ptr<TIndexerThread> indexer;
    {
        std::lock_guard<std::mutex> hold(indexerLock_);
        indexer = indexer_;
    }
    // The shared copy keeps the indexer alive even if StartIndexer replaces indexer_ during the
    // wait.
    if (indexer) indexer->Wait();  // outside the lock: the data loader may ask about the indexer
}

void MMRGUpdaterC::Pass() {
    if (!settingsRead_) ReadSettings();
    // seen keeps the byte as read for the compare-exchange at the end.
    uint8_t seen = state_.load();
    UpdaterState s = static_cast<UpdaterState>(seen);
    // While the first download is pending, any command is written back as Idle and so dropped.
    if (setup_.firstDownloadPending && setup_.firstDownloadPending()) s = UpdaterState::Idle;
    // Automatic requests within kAutoInterval of the last check are dropped unless forced; forced
    // is not consumed here.
    if (s == UpdaterState::AutoRequested && !forced_.load() && clock_.Now() - lastUpdate_ < kAutoInterval) {
        LogInfo("MMRGUpdaterC.Execute Not time for auto update");
        s = UpdaterState::Idle;
    }
    if (s == UpdaterState::AutoRequested) idle_ = false;

    if (s == UpdaterState::AutoRequested || s == UpdaterState::CheckRequested) {
        idle_ = false;
        LogInfo("MMRGUpdaterC.Execute Checking version");
        std::string version;
        // exchange consumes forced: a forced check sends an empty version, later ones send the
        // loaded database's greatest build.
        if (!forced_.exchange(false) && setup_.checker) {
            if (auto db = setup_.checker->Database()) version = db->GreatestBuild();
        }
        // Set before the request, so a failing service still waits a full interval before the next
        // automatic check.
        lastUpdate_ = clock_.Now();
        if (setup_.config) setup_.config->SetCfgFloat("MRG_LASTUPDATE", lastUpdate_, true);
        {
            std::lock_guard<std::mutex> hold(filesLock_);
            // Cleared before the request, so a failed check leaves nothing to download.
            files_.clear();
        }
        // While an indexer runs, no request is sent and the list stays empty, yet a check request
        // still ends as Checked.
        if (!IndexerRunning()) {
            std::string answer;
            std::vector<TFileInfo> list;
            bool ok = setup_.transport && setup_.transport->SendNewVersion(serviceBase_, version, answer);
            if (!ok || !ParseVersionAnswer(answer, setup_.dataFolder / "domains", list)) {
                LogError("MMRGUpdaterC.Execute ContactServiceError");
                s = UpdaterState::ServiceError;
            } else {
                std::lock_guard<std::mutex> hold(filesLock_);
                files_ = std::move(list);
            }
        }
        // AutoRequested is kept so the download part below runs in the same pass.
        if (s == UpdaterState::CheckRequested) s = UpdaterState::Checked;
    }

    if (s == UpdaterState::AutoRequested || s == UpdaterState::DownloadRequested) {
        idle_ = false;
        progress_ = 0;
        if (s == UpdaterState::DownloadRequested) {
            s = UpdaterState::Downloading;
            // Downloading is published at once; if another command arrived, seen stays stale and
            // the final compare-exchange leaves that command in place.
            if (state_.compare_exchange_strong(seen, static_cast<uint8_t>(s))) seen = static_cast<uint8_t>(s);
        }
        std::vector<TFileInfo> files = Files();
        if (!files.empty()) {
            downloading_ = true;
            if (setup_.config) setup_.config->SetCfgInt("isDownloadingDB", 1, false);
            if (setup_.setAllowExit) setup_.setAllowExit(true);
            std::error_code ec;
            fs::create_directories(updateFolder_, ec);
            // Every file is tried even after one fails; only indexing is skipped.
            for (size_t i = 0; i < files.size(); ++i) {
                currentFile_ = static_cast<int>(i);
                if (!FetchFile(i, files.size(), files[i])) s = UpdaterState::FileFailed;
            }
            // A failed file leaves isDownloadingDB at 1 and no false is sent to setAllowExit.
            if (s != UpdaterState::FileFailed) {
                LogInfo("MMRGUpdaterC.Execute Start Indexing");
                StartIndexer();
                // Cleared once the indexer has started, not when it finishes.
                if (setup_.config) setup_.config->SetCfgInt("isDownloadingDB", 0, false);
            }
        }
        downloading_ = false;
        // A user download ends as Done, an automatic one returns to Idle, and FileFailed is kept.
        if (s == UpdaterState::Downloading) s = UpdaterState::Done;
        if (s == UpdaterState::AutoRequested) s = UpdaterState::Idle;
    }

    // A command the browser side wrote during the pass is kept for the next one.
    state_.compare_exchange_strong(seen, static_cast<uint8_t>(s));
    idle_ = true;
}

bool MMRGUpdaterC::FetchFile(size_t index, size_t count, const TFileInfo& file) {
    const fs::path downloaded = updateFolder_ / file.fileName;
    auto progress = [&](uint64_t received, uint64_t expected) {
        // With 2 files and the second half received: round(100 / 2 * (1 + 0.5)) = 75.
        double part = expected > 0 ? static_cast<double>(received) / static_cast<double>(expected) : 0.0;
        if (part > 1.0) part = 1.0;
        progress_ = static_cast<int>(std::lround(100.0 / static_cast<double>(count) * (static_cast<double>(index) + part)));
    };
    for (int t = 0; t < kTries; ++t) {
        LogInfo("MMRGUpdaterC.Execute Downloading " + file.url + " try=" + std::to_string(t));
        if (setup_.transport && setup_.transport->DownloadFile(file.url, downloaded, progress)) {
            // A file that downloads but cannot be placed is not downloaded again.
            return PlaceFile(file, downloaded);
        }
    }
    LogError("MMRGUpdaterC.Execute download failed " + file.url);
    return false;
}

bool MMRGUpdaterC::PlaceFile(const TFileInfo& file, const fs::path& downloaded) {
    std::error_code ec;
    fs::create_directories(file.targetFolder, ec);
    const std::string ext = Upper(downloaded.extension().string());
    // The extension is upper-cased, so .cab, .Cab and .CAB all unpack.
    if (ext == ".CAB") {
        bool ok = setup_.unpackCabinet && setup_.unpackCabinet(downloaded, file.targetFolder);
        if (!ok) {
            LogError("MMRGUpdaterC.Execute cannot unpack " + downloaded.string());
            return false;
        }
        // The cabinet is removed only after a successful unpack; after a failure it stays in the
        // Update folder.
        NormalAttributes(file.targetFolder);
        RemoveLogged(downloaded);
        return true;
    }
    const fs::path target = file.targetFolder / file.fileName;
    fs::path old = target;
    old += ".old";
    // The existing file is made writable and renamed to .old, after any previous .old is deleted,
    // so the copy below does not lose it on failure.
    if (fs::exists(target, ec)) {
        ::chmod(target.c_str(), 0644);
        fs::remove(old, ec);
        fs::rename(target, old, ec);
        if (ec) LogWarning("MMRGUpdaterC cannot move " + target.string() + " aside: " + ec.message());
    }
    fs::copy_file(downloaded, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        LogError("MMRGUpdaterC cannot place " + target.string() + ": " + ec.message());
        if (fs::exists(old)) fs::rename(old, target, ec);  // keep the old file rather than none
        return false;
    }
    ::chmod(target.c_str(), 0644);
    RemoveLogged(downloaded);
    // The .old file is removed only after the new file is in place.
    if (fs::exists(old, ec)) RemoveLogged(old);
    return true;
}

void MMRGUpdaterC::StartIndexer() {
    std::lock_guard<std::mutex> hold(indexerLock_);
    // Only one indexer runs at a time; a request during a run is dropped with a warning.
    if (indexer_ && !indexer_->Finished()) {
        LogWarning("MMRGUpdaterC an indexer is still running");
        return;
    }
    // Destroying the finished indexer joins its thread before the new one starts.
    indexer_.reset();  // joins the finished one
    indexer_ = std::make_shared<TIndexerThread>(setup_.dataFolder / "domains", setup_.checker, setup_.setAllowExit,
                                                setup_.startDataLoader);
}

TIndexerThread::TIndexerThread(fs::path domainsFolder, MDomainCheckerC* checker, std::function<void(bool)> setAllowExit,
                               std::function<void()> startDataLoader)
    : folder_(std::move(domainsFolder)),
      checker_(checker),
      setAllowExit_(std::move(setAllowExit)),
      startDataLoader_(std::move(startDataLoader)) {
    // The thread starts last, after every member it reads has been set.
    thread_ = std::thread([this] { Run(); });
}

TIndexerThread::~TIndexerThread() { Wait(); }

void TIndexerThread::Wait() {
    std::lock_guard<std::mutex> hold(joinLock_);
    // joinLock_ keeps two callers from joining at once, and a Wait from the indexer thread itself,
    // for example from startDataLoader, skips the join rather than join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TIndexerThread::Run() {
    try {
        LogInfo("TIndexThread.Begin");
        {
            // A first Load(true), whose database is dropped at the end of this block, must succeed
            // before the database that is kept is loaded with Load(false).
            MDomainDatabaseC fresh(folder_, MDomainDatabaseC::Mode::IndexOnly);
            if (!fresh.Load(true)) {
                LogError("TIndexThread nDD.Load Error");
                finished_ = true;
                return;
            }
        }
        auto database = std::make_shared<MDomainDatabaseC>(folder_, MDomainDatabaseC::Mode::IndexOnly);
        if (!database->Load(false)) {
            LogError("TIndexThread domainDatabase.Load Error");
            finished_ = true;
            return;
        }
        std::shared_ptr<const MDomainDatabaseC> old;
        // SwapDatabase hands back the previous database; checks still holding it keep it alive.
        if (checker_) old = checker_->SwapDatabase(database);
        if (setAllowExit_) setAllowExit_(false);
        // Checks still running hold the old database themselves; it goes with the last one.
        old.reset();
        LogInfo("TIndexThread oDD.free");
        succeeded_ = true;
        finished_ = true;
        // The loader starts after finished_ is set, so it sees no running indexer if it asks.
        if (startDataLoader_) startDataLoader_();
    } catch (const std::exception& e) {
        LogError(std::string("TIndexThread error ") + e.what());
        finished_ = true;
    }
}

}  // namespace mrg
