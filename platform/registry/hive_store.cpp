#include "platform/registry/hive_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "platform/root/machine_root.h"
#include "platform/text/char_case.h"

namespace win {
namespace fs = std::filesystem;

namespace {

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL, lname TEXT NOT NULL, UNIQUE(parent, lname));"
    "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL,"
    " lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(key, lname)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS grants(lpath TEXT PRIMARY KEY);";

mode_t FileMode(HiveStore::Kind kind) {
    switch (kind) {
        case HiveStore::Kind::Machine: return 0644;
        case HiveStore::Kind::Shared: return 0666;
        case HiveStore::Kind::User: return 0600;
    }
    return 0600;
}

void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
}

}  // namespace

HiveStore& HiveStore::ForThread(const fs::path& file, Kind kind, bool writable) {
    // One connection per thread and file; a read-only connection is replaced by a writable one
    // when a writer comes along.
    thread_local std::map<std::string, std::unique_ptr<HiveStore>> connections;
    auto& slot = connections[file.string()];
    if (!slot || (writable && !slot->writable_)) {
        slot.reset(new HiveStore(file, kind, writable));
    }
    return *slot;
}

HiveStore::HiveStore(fs::path file, Kind kind, bool writable)
    : file_(std::move(file)), kind_(kind), writable_(writable) {}

HiveStore::~HiveStore() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

void HiveStore::Fail(int rc, const std::string& what) {
    std::string detail = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    int primary = rc & 0xFF;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
        throw RegistryError(kErrorRegistryCorrupt, "registry hive " + file_.string() +
                                                       " is damaged (" + detail +
                                                       "); it has been left as it is");
    }
    if (primary == SQLITE_READONLY || primary == SQLITE_PERM || primary == SQLITE_AUTH ||
        (primary == SQLITE_CANTOPEN && access(file_.parent_path().c_str(), W_OK) != 0)) {
        throw RegistryError(kErrorAccessDenied, "access denied to registry hive " + file_.string() +
                                                    " (" + what + ": " + detail + ")");
    }
    throw RegistryError(kErrorRegistryIoFailed,
                        "registry hive " + file_.string() + ": " + what + ": " + detail);
}

bool HiveStore::Open() {
    if (db_ != nullptr) return true;
    std::error_code ec;
    bool exists = fs::exists(file_, ec);
    if (!exists && !writable_) return false;
    if (!exists) {
        fs::path dir = file_.parent_path();
        bool ok = true;
        switch (kind_) {
            case Kind::Machine:
                // Every user keeps a hive below users/; make the folder that holds them.
                ok = MakeDirs(dir, 0755) && MakeDirs(dir / "users", 01777);
                break;
            case Kind::Shared: ok = MakeDirs(dir, 0777); break;
            case Kind::User:
                // users/ is open to all (sticky); each user's own folder is private to them.
                ok = MakeDirs(dir.parent_path(), 01777) && MakeDirs(dir, 0700);
                break;
        }
        if (!ok) {
            throw RegistryError(kErrorAccessDenied, "cannot create registry folder " + dir.string());
        }
        // Made with its final mode before SQLite opens it: the WAL files copy the mode.
        int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, FileMode(kind_));
        if (fd < 0) throw RegistryError(kErrorAccessDenied, "cannot create registry hive " + file_.string());
        fchmod(fd, FileMode(kind_));
        close(fd);
    }
    int flags = (writable_ ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file_.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) Fail(rc, "open");
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_extended_result_codes(db_, 1);
    if (writable_) {
        // WAL: readers never block the writer; FULL: a committed write survives a crash.
        // The WAL files stay on disk so that users who may only read the hive can open it.
        int persist = 1;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        char* err = nullptr;
        rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, &err);
        sqlite3_free(err);
        if (rc != SQLITE_OK) Fail(rc, "set journal mode");
        rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, &err);
        sqlite3_free(err);
        if (rc != SQLITE_OK) Fail(rc, "create schema");
    } else {
        char* err = nullptr;
        rc = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &err);
        sqlite3_free(err);
        if (rc != SQLITE_OK) Fail(rc, "read schema");
    }
    return true;
}

sqlite3_stmt* HiveStore::Prepare(const char* sql) {
    for (auto& [text, stmt] : statements_) {
        if (text == sql) return stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) Fail(rc, "prepare");
    statements_.emplace_back(sql, stmt);
    return stmt;
}

void HiveStore::Begin() {
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(rc, "begin");
}

void HiveStore::Commit() {
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Rollback();
        Fail(rc, "commit");
    }
}

void HiveStore::Rollback() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

std::optional<int64_t> HiveStore::Child(int64_t parent, std::string_view name) {
    StatementUse q(Prepare("SELECT id FROM keys WHERE parent=?1 AND lname=?2"));
    sqlite3_bind_int64(q.get(), 1, parent);
    BindText(q.get(), 2, LowerCase(name));
    int rc = sqlite3_step(q.get());
    if (rc == SQLITE_ROW) return sqlite3_column_int64(q.get(), 0);
    if (rc != SQLITE_DONE) Fail(rc, "find key");
    return std::nullopt;
}

std::optional<int64_t> HiveStore::Resolve(const std::vector<std::string>& components) {
    if (!Open()) return components.empty() ? std::optional<int64_t>(0) : std::nullopt;
    int64_t id = 0;
    for (const auto& c : components) {
        auto child = Child(id, c);
        if (!child) return std::nullopt;
        id = *child;
    }
    return id;
}

int64_t HiveStore::CreatePath(const std::vector<std::string>& components) {
    Open();
    Begin();
    try {
        int64_t id = 0;
        for (const auto& c : components) {
            if (auto child = Child(id, c)) {
                id = *child;
                continue;
            }
            StatementUse ins(Prepare("INSERT INTO keys(parent, name, lname) VALUES(?1, ?2, ?3)"));
            sqlite3_bind_int64(ins.get(), 1, id);
            BindText(ins.get(), 2, c);
            BindText(ins.get(), 3, LowerCase(c));
            int rc = sqlite3_step(ins.get());
            if (rc != SQLITE_DONE) Fail(rc, "create key");
            id = sqlite3_last_insert_rowid(db_);
        }
        Commit();
        return id;
    } catch (...) {
        Rollback();
        throw;
    }
}

bool HiveStore::KeyExists(int64_t id) {
    if (id == 0) return true;
    if (!Open()) return false;
    StatementUse q(Prepare("SELECT 1 FROM keys WHERE id=?1"));
    sqlite3_bind_int64(q.get(), 1, id);
    int rc = sqlite3_step(q.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(rc, "find key");
    return rc == SQLITE_ROW;
}

std::optional<RegValue> HiveStore::ReadValue(int64_t key, std::string_view name) {
    if (!Open()) return std::nullopt;
    StatementUse q(Prepare("SELECT type, data FROM vals WHERE key=?1 AND lname=?2"));
    sqlite3_bind_int64(q.get(), 1, key);
    BindText(q.get(), 2, LowerCase(name));
    int rc = sqlite3_step(q.get());
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) Fail(rc, "read value");
    RegValue value;
    value.type = static_cast<RegType>(sqlite3_column_int64(q.get(), 0));
    auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(q.get(), 1));
    int size = sqlite3_column_bytes(q.get(), 1);
    if (bytes != nullptr && size > 0) value.data.assign(bytes, bytes + size);
    return value;
}

void HiveStore::WriteValue(int64_t key, std::string_view name, const RegValue& value) {
    Open();
    Begin();
    try {
        if (!KeyExists(key)) throw RegistryError(kErrorKeyDeleted, "the key has been deleted");
        StatementUse q(Prepare(
            "INSERT INTO vals(key, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
            " ON CONFLICT(key, lname) DO UPDATE SET type=excluded.type, data=excluded.data"));
        sqlite3_bind_int64(q.get(), 1, key);
        BindText(q.get(), 2, name);
        BindText(q.get(), 3, LowerCase(name));
        sqlite3_bind_int64(q.get(), 4, static_cast<int64_t>(value.type));
        sqlite3_bind_blob(q.get(), 5, value.data.empty() ? "" : static_cast<const void*>(value.data.data()),
                          static_cast<int>(value.data.size()), SQLITE_TRANSIENT);
        int rc = sqlite3_step(q.get());
        if (rc != SQLITE_DONE) Fail(rc, "write value");
        Commit();
    } catch (...) {
        Rollback();
        throw;
    }
}

bool HiveStore::DeleteValue(int64_t key, std::string_view name) {
    Open();
    StatementUse q(Prepare("DELETE FROM vals WHERE key=?1 AND lname=?2"));
    sqlite3_bind_int64(q.get(), 1, key);
    BindText(q.get(), 2, LowerCase(name));
    int rc = sqlite3_step(q.get());
    if (rc != SQLITE_DONE) Fail(rc, "delete value");
    return sqlite3_changes(db_) > 0;
}

std::vector<std::string> HiveStore::ChildNames(int64_t key) {
    std::vector<std::string> names;
    if (!Open()) return names;
    StatementUse q(Prepare("SELECT name FROM keys WHERE parent=?1 ORDER BY lname"));
    sqlite3_bind_int64(q.get(), 1, key);
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) names.push_back(ColumnText(q.get(), 0));
    if (rc != SQLITE_DONE) Fail(rc, "list keys");
    return names;
}

std::vector<std::string> HiveStore::ValueNames(int64_t key) {
    std::vector<std::string> names;
    if (!Open()) return names;
    StatementUse q(Prepare("SELECT name FROM vals WHERE key=?1 ORDER BY lname"));
    sqlite3_bind_int64(q.get(), 1, key);
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) names.push_back(ColumnText(q.get(), 0));
    if (rc != SQLITE_DONE) Fail(rc, "list values");
    return names;
}

bool HiveStore::DeleteTree(int64_t key) {
    if (key == 0 || !Open()) return false;
    Begin();
    try {
        const char* subtree =
            "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL"
            " SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) ";
        std::string delVals = std::string(subtree) + "DELETE FROM vals WHERE key IN (SELECT id FROM sub)";
        std::string delKeys = std::string(subtree) + "DELETE FROM keys WHERE id IN (SELECT id FROM sub)";
        for (const std::string* sql : {&delVals, &delKeys}) {
            sqlite3_stmt* stmt = nullptr;
            int rc = sqlite3_prepare_v2(db_, sql->c_str(), -1, &stmt, nullptr);
            if (rc != SQLITE_OK) Fail(rc, "prepare delete");
            sqlite3_bind_int64(stmt, 1, key);
            rc = sqlite3_step(stmt);
            sqlite3_finalize(stmt);
            if (rc != SQLITE_DONE) Fail(rc, "delete key");
        }
        bool deleted = sqlite3_changes(db_) > 0;
        Commit();
        return deleted;
    } catch (...) {
        Rollback();
        throw;
    }
}

std::vector<std::string> HiveStore::Grants() {
    std::vector<std::string> grants;
    if (!Open()) return grants;
    StatementUse q(Prepare("SELECT lpath FROM grants"));
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) grants.push_back(ColumnText(q.get(), 0));
    if (rc != SQLITE_DONE) Fail(rc, "read grants");
    return grants;
}

void HiveStore::AddGrant(const std::string& lowerPath) {
    Open();
    StatementUse q(Prepare("INSERT OR IGNORE INTO grants(lpath) VALUES(?1)"));
    BindText(q.get(), 1, lowerPath);
    int rc = sqlite3_step(q.get());
    if (rc != SQLITE_DONE) Fail(rc, "grant");
}

void HiveStore::RemoveGrantsBelow(const std::string& lowerPath) {
    if (!Open()) return;
    StatementUse q(Prepare("DELETE FROM grants WHERE lpath=?1 OR substr(lpath, 1, length(?1) + 1) = ?1 || '\\'"));
    BindText(q.get(), 1, lowerPath);
    int rc = sqlite3_step(q.get());
    if (rc != SQLITE_DONE) Fail(rc, "remove grants");
}

void HiveStore::CopySubtreeFrom(HiveStore& from, int64_t fromKey,
                                const std::vector<std::string>& components) {
    int64_t to = CreatePath(components);
    for (const auto& name : from.ValueNames(fromKey)) {
        if (auto value = from.ReadValue(fromKey, name)) WriteValue(to, name, *value);
    }
    for (const auto& child : from.ChildNames(fromKey)) {
        auto childComponents = components;
        childComponents.push_back(child);
        if (auto childId = from.Child(fromKey, child)) CopySubtreeFrom(from, *childId, childComponents);
    }
}

}  // namespace win
