// One hive file, reached through a SQLite connection of the calling thread. Keys form a tree
// (id, parent, name); the root key has id 0 and no row. Names compare case-insensitively
// through their lower-cased copy.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/published_hive.h"
#include "platform/registry/registry.h"

namespace win {

class HiveStore {
public:
    enum class Kind { Machine, Shared, User };

    // The calling thread's connection to the file (connections are per thread, so no lock is
    // needed around one; SQLite serialises the processes and threads that share the file).
    // A machine hive opened without write access is read from root's published copy.
    static HiveStore& ForThread(const std::filesystem::path& file, Kind kind, bool writable);

    ~HiveStore();
    HiveStore(const HiveStore&) = delete;
    HiveStore& operator=(const HiveStore&) = delete;

    bool writable() const { return writable_; }
    const std::filesystem::path& file() const { return file_; }

    // Walks the components; nullopt when a component is missing. An absent file is an empty hive.
    std::optional<int64_t> Resolve(const std::vector<std::string>& components);
    // Creates what is missing; returns the key's id.
    int64_t CreatePath(const std::vector<std::string>& components);
    bool KeyExists(int64_t id);
    std::optional<RegValue> ReadValue(int64_t key, std::string_view name);
    void WriteValue(int64_t key, std::string_view name, const RegValue& value);
    bool DeleteValue(int64_t key, std::string_view name);
    std::vector<std::string> ChildNames(int64_t key);
    std::vector<std::string> ValueNames(int64_t key);
    bool DeleteTree(int64_t key);  // key 0 deletes nothing
    std::vector<std::string> Grants();  // lower-cased paths granted to Everyone
    void AddGrant(const std::string& lowerPath);
    void RemoveGrantsBelow(const std::string& lowerPath);
    // Copies the subtree at `components` from `from` into this store (used when a grant moves a
    // subtree to the shared hive).
    void CopySubtreeFrom(HiveStore& from, int64_t fromKey, const std::vector<std::string>& components);

private:
    HiveStore(std::filesystem::path file, Kind kind, bool writable);
    bool Open();  // false when the file does not exist and may not be created here
    void OpenForWriting();  // Open, or RegistryError when the hive may not be made here
    bool PrepareFiles();    // the checks and making of folders and files before SQLite opens them
    bool PrepareMachineFiles();
    bool PrepareSharedFiles();
    bool PrepareUserFiles();
    bool OpenPublished();
    bool PublishedCopyIsCurrent() const;
    void CloseDatabase();
    void AfterWrite();  // publishes the machine hive when this connection changed it
    void Publish();
    [[noreturn]] void Fail(int rc, const std::string& what);
    sqlite3_stmt* Prepare(const char* sql);
    std::optional<int64_t> Child(int64_t parent, std::string_view name);
    void Begin();
    void Commit();
    void Rollback();

    std::filesystem::path file_;
    Kind kind_;
    bool writable_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<PublishedGeneration> generation_;  // readers of the published copy
    uint64_t openedGeneration_ = 0;
    int64_t publishedChanges_ = 0;  // this connection's change count at its last publication
    std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
};

// RAII wrapper that resets a cached statement when a query is done with it.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~StatementUse() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_;
};

}  // namespace win
