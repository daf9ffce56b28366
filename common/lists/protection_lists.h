// The five protection lists of the service and their loaders: the system definitions
// (TSafeList over "BIN_NVDATA.HCF") with the trusted processes linked to them, the user's
// custom files and folders ("USER_NVDATA.TXT") and the user-taught safe processes
// ("USER_PROCDATA.TXT").
//
// The filter threads look files and processes up while a pipe thread loads the lists at the
// first log-in or the worker thread reloads them. So that no lookup ever reads a half-built
// list, the system lists and the custom lists are immutable snapshots: a loader builds the
// new lists completely and then publishes them by swapping one pointer (SnapshotSlot); a
// lookup takes the current snapshot with one pointer copy and keeps it alive while it
// reads, however long a reload takes meanwhile. The user-taught list is one object for its whole life (the tray
// edits it in place); it swaps its contents under its own lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/defs/safe_list.h"
#include "common/lists/safe_process_list.h"
#include "common/lists/snapshot_slot.h"
#include "common/lists/user_db_lists.h"
#include "common/lists/user_safe_process_list.h"

namespace nv {

// The system definitions and the trusted processes that belong to them.
struct TSystemLists {
    std::shared_ptr<const TSafeList> definitions;
    std::shared_ptr<const TSafeProcessList> trusted;
    bool loadResult = false;  // what loading "BIN_NVDATA.HCF" returned
};

class TProtectionLists {
public:
    // programFolder: the folder of the programs and list files, a drive path with a trailing
    // backslash ("C:\Program Files\Norvane\"); a host folder is turned into its drive path.
    explicit TProtectionLists(std::string programFolder);
    TProtectionLists(const TProtectionLists&) = delete;
    TProtectionLists& operator=(const TProtectionLists&) = delete;

    // (Re)creates the system list and the trusted processes: loads "BIN_NVDATA.HCF" with its
    // data and trusts the program folder's "Norvane.exe", "Norvane_Tray.exe" and
    // "Norvane_srv.exe". The new lists are in place whether or not the file loaded (a failed
    // load leaves an empty system list); the result is the load's.
    bool LoadSysDBLists();
    // Reloads the definitions from the same file and keeps the trusted processes. Acts only
    // when the system lists exist (false otherwise). When the file does not load, the lists
    // in use are kept: a damaged update must not switch the protection of the system off.
    bool ReloadSysDBList();

    // Creates the custom lists, empty, unless they exist.
    void CreateUserDBLists();
    // Refills the custom lists from "USER_NVDATA.TXT": false, with "not assigned
    // userFilesList, exit", when they were not created. A missing file empties them. Damaged
    // lines are skipped and reported; a file that cannot be read leaves them as they are.
    bool LoadUserDBLists();
    // Creates the user-taught list for "USER_PROCDATA.TXT" when it does not exist, then
    // loads it (TUserSafeProcessList::LoadFromFile).
    bool LoadUserSafeProcs();

    // What the first tray log-in does: each list that does not exist yet is created and
    // loaded. True when every load that ran succeeded.
    bool LoadMissingLists();

    // The current snapshots; nullptr while a list does not exist (callers then skip it).
    std::shared_ptr<const TSystemLists> SystemLists() const { return system_.Load(); }
    std::shared_ptr<const TUserDBLists> UserDBLists() const { return userDB_.Load(); }
    std::shared_ptr<TUserSafeProcessList> UserSafeProcs() const { return userProcs_.Load(); }

    // The custom-list lookup (TUserDBLists::FindInUserDB) on the current snapshot; -1 when
    // the custom lists do not exist.
    int FindInUserDB(std::string_view path, bool isFolder) const;

    // Frees every list (the service's worker thread at its end); lookups that hold a
    // snapshot finish on it.
    void Free();

    const std::string& ProgramFolder() const { return programFolder_; }

private:
    std::string FilePath(const char* name) const { return programFolder_ + name; }
    // The loaders proper; the caller holds loadLock_.
    bool LoadSysDBListsLocked();
    void CreateUserDBListsLocked();
    bool LoadUserDBListsLocked();
    bool LoadUserSafeProcsLocked();

    const std::string programFolder_;
    // loadLock_ serialises the loaders (a log-in on a pipe thread and a reload on the worker
    // thread may meet); lookups never take it.
    mutable std::mutex loadLock_;
    // Each slot has its own pointer lock (see SnapshotSlot); the objects in them never change,
    // but for the user-taught list, which guards its contents with its own lock.
    SnapshotSlot<const TSystemLists> system_;
    SnapshotSlot<const TUserDBLists> userDB_;
    SnapshotSlot<TUserSafeProcessList> userProcs_;
};

}  // namespace nv
