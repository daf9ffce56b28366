/*
 * Loads and publishes the three snapshot slots of the service's protection lists. Each public
 * loader takes loadLock_ and calls a Locked worker, so LoadMissingLists can chain the workers
 * under one hold. A worker builds a complete new object and only then Stores it into its
 * SnapshotSlot. Meanwhile a lookup that has Loaded a slot keeps reading the old object. Exceptions
 * are logged and turned into false or -1.
 */
#include "common/lists/protection_lists.h"

#include <exception>

#include "common/lists/user_data_file.h"
#include "common/log/log.h"
#include "common/settings/names.h"
#include "platform/drives/drives.h"

namespace nv {
namespace {

// A host folder is mapped to its drive path when one exists and otherwise kept as it is. Either
// way it gains a trailing backslash, so FilePath can append a bare file name. For example,
// "C:\Prog" becomes "C:\Prog\", and an empty folder stays empty.
std::string DriveFolder(std::string folder) {
    if (!folder.empty() && !IsDrivePathText(folder)) {
        if (auto drive = win::HostToDrivePath(folder)) folder = *drive;
    }
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder;
}

// A new system list loaded from the definition file (host path of a drive path).
std::shared_ptr<TSafeList> LoadDefinitions(const std::string& path, bool& loaded) {
    auto list = std::make_shared<TSafeList>();
    const auto host = ListHostPath(path);
    // When the drive does not exist, the path is passed as given. loaded carries LoadFromFile's
    // result, and the list is returned even when that failed.
    loaded = list->LoadFromFile(host ? *host : path, true);
    return list;
}

}  // namespace

TProtectionLists::TProtectionLists(std::string programFolder) : programFolder_(DriveFolder(std::move(programFolder))) {}

bool TProtectionLists::LoadSysDBLists() {
    std::lock_guard<std::mutex> guard(loadLock_);
    return LoadSysDBListsLocked();
}

bool TProtectionLists::LoadSysDBListsLocked() {
    try {
        auto trusted = std::make_shared<TSafeProcessList>();
        // The three programs are fixed paths under programFolder_; TSafeProcessList::Add
        // lower-cases each one.
        for (const char* program : {kCenterExe, kTrayExe, kServiceExe}) trusted->Add(FilePath(program));
        trusted->SetLogViewer(FilePath(kLogViewerExe));
        auto lists = std::make_shared<TSystemLists>();
        lists->trusted = std::move(trusted);
        lists->definitions = LoadDefinitions(FilePath(kSystemDataFile), lists->loadResult);
        const bool loaded = lists->loadResult;
        LogInfo("LoadSysDBLists: " + std::string(loaded ? "loaded " : "FAILED to load ") + FilePath(kSystemDataFile) +
                " version " + lists->definitions->Version() + " count " + std::to_string(lists->definitions->Count()));
        // The new lists are stored even after a failed load, so only the return value tells the
        // caller that the definitions did not load.
        system_.Store(std::move(lists));
        return loaded;
    } catch (const std::exception& e) {
        LogError(std::string("LoadSysDBLists: EXCEPTION ") + e.what());
        return false;
    }
}

bool TProtectionLists::ReloadSysDBList() {
    std::lock_guard<std::mutex> guard(loadLock_);
    try {
        const auto current = system_.Load();
        if (!current) {
            LogWarning("ReloadSysDBList: the system list is not loaded yet, nothing to reload");
            return false;
        }
        auto lists = std::make_shared<TSystemLists>();
        // The current trusted list is shared rather than rebuilt; readers still holding the old
        // snapshot keep it alive.
        lists->trusted = current->trusted;
        lists->definitions = LoadDefinitions(FilePath(kSystemDataFile), lists->loadResult);
        // A failed load is dropped before any Store, so readers never see it; the log names its
        // problem and the version still in use.
        if (!lists->loadResult) {
            LogError("ReloadSysDBList: " + FilePath(kSystemDataFile) + " did not load (" +
                     lists->definitions->LastProblem() + "); the definitions in use are kept (version " +
                     current->definitions->Version() + ", count " + std::to_string(current->definitions->Count()) +
                     ")");
            return false;
        }
        LogInfo("ReloadSysDBList: version " + lists->definitions->Version() + " count " +
                std::to_string(lists->definitions->Count()));
        system_.Store(std::move(lists));
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("ReloadSysDBList: EXCEPTION ") + e.what());
        return false;
    }
}

void TProtectionLists::CreateUserDBLists() {
    std::lock_guard<std::mutex> guard(loadLock_);
    CreateUserDBListsLocked();
}

void TProtectionLists::CreateUserDBListsLocked() {
    // This acts only on an empty slot, so existing custom lists are never replaced by empty ones
    // here.
    if (!userDB_.Load()) userDB_.Store(std::make_shared<const TUserDBLists>());
}

bool TProtectionLists::LoadUserDBLists() {
    std::lock_guard<std::mutex> guard(loadLock_);
    return LoadUserDBListsLocked();
}

bool TProtectionLists::LoadUserDBListsLocked() {
    try {
        // CreateUserDBLists (or LoadMissingLists) must run first; an empty slot makes the load
        // refuse.
        if (!userDB_.Load()) {
            LogError("not assigned userFilesList, exit");
            return false;
        }
        const std::string path = FilePath(kUserDataFile);
        const ListFileRead read = ReadListFile(path);
        // Failed returns before Store and keeps the current lists. Missing stores empty lists, and
        // Read stores whatever parsed.
        if (read.status == ListFileRead::Status::Failed) {
            LogError("LoadUserDBLists: cannot read " + path + ": " + read.error + "; the custom lists are kept");
            return false;
        }
        std::shared_ptr<const TUserDBLists> lists;
        if (read.status == ListFileRead::Status::Missing) {
            LogInfo("LoadUserDBLists: no file " + path + ", the custom lists are empty");
            lists = std::make_shared<const TUserDBLists>();
        } else {
            if (read.truncated) {
                LogError("LoadUserDBLists: " + path + " is larger than " + std::to_string(kMaxListFileBytes) +
                         " bytes; only its beginning was read");
            }
            UserDataParse parsed = ParseUserDataFile(read.bytes);
            if (parsed.report.skipped > 0) LogError("LoadUserDBLists: " + path + ": " + parsed.report.Summary());
            // Even a truncated or partly damaged file replaces the lists with the lines that
            // parsed.
            lists = std::make_shared<const TUserDBLists>(std::move(parsed.files), std::move(parsed.folders));
        }
        LogInfo("LoadUserDBLists: filez " + std::to_string(lists->Files().size()) + " dirz " +
                std::to_string(lists->Folders().size()));
        userDB_.Store(std::move(lists));
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("LoadUserDBLists: EXCEPTION ") + e.what());
        return false;
    }
}

bool TProtectionLists::LoadUserSafeProcs() {
    std::lock_guard<std::mutex> guard(loadLock_);
    return LoadUserSafeProcsLocked();
}

bool TProtectionLists::LoadUserSafeProcsLocked() {
    try {
        auto list = userProcs_.Load();
        if (!list) {
            // The object is stored before its first load. It stays in the slot even when
            // LoadFromFile fails, and later calls reload that same object.
            list = std::make_shared<TUserSafeProcessList>(FilePath(kUserProcsFile));
            userProcs_.Store(list);
        }
        return list->LoadFromFile();  // swaps its contents under its own lock
    } catch (const std::exception& e) {
        LogError(std::string("LoadUserSafeProcs: EXCEPTION ") + e.what());
        return false;
    }
}

bool TProtectionLists::LoadMissingLists() {
    std::lock_guard<std::mutex> guard(loadLock_);
    bool ok = true;
    // Each worker runs before `&& ok` is evaluated, so one failure does not stop the others. For
    // example, with the system load failing and the others succeeding, ok becomes false but the
    // user lists still load.
    if (!system_.Load()) ok = LoadSysDBListsLocked() && ok;
    if (!userProcs_.Load()) ok = LoadUserSafeProcsLocked() && ok;
    if (!userDB_.Load()) {
        CreateUserDBListsLocked();
        // The load needs the slot that CreateUserDBListsLocked just filled; without it the load
        // would refuse.
        ok = LoadUserDBListsLocked() && ok;
    }
    return ok;
}

int TProtectionLists::FindInUserDB(std::string_view path, bool isFolder) const {
    try {
        const auto lists = userDB_.Load();
        // The lookup holds its own snapshot in lists and takes no loadLock_, so a concurrent
        // reload cannot change what it reads.
        return lists ? lists->FindInUserDB(path, isFolder) : -1;
    } catch (const std::exception& e) {
        LogError(std::string("FindInUserDB: EXCEPTION ") + e.what());
        return -1;
    }
}

void TProtectionLists::Free() {
    std::lock_guard<std::mutex> guard(loadLock_);
    // Readers holding a shared_ptr from an earlier Load keep their object alive until they drop
    // it.
    system_.Store(nullptr);
    userDB_.Store(nullptr);
    userProcs_.Store(nullptr);
}

}  // namespace nv
