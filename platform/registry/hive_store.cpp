/*
 * Keeps each hive as a SQLite database with three tables: keys form a tree by parent id, values
 * are keyed by key id and lower-cased name, and grants hold lower-cased paths. ForThread gives
 * each thread one cached HiveStore per file. Each read or write first calls Open or
 * OpenForWriting, which prepares the folders and files for the hive's kind, opens the connection
 * and, for a writer, sets WAL and creates the schema. A reader of the machine hive opens root's
 * published copy instead, and reopens it when the generation number moves on. Multi-statement
 * writes run inside BEGIN IMMEDIATE transactions, and AfterWrite republishes the machine hive when
 * this connection's change count has moved.
 */
#include "platform/registry/hive_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "platform/registry/hive_files.h"
#include "platform/root/machine_root.h"
#include "platform/text/char_case.h"

namespace win {
namespace fs = std::filesystem;
using hive_files::OpenOwnFile;
using hive_files::OpenOwnFolder;

namespace {

// Milliseconds SQLite waits on a lock before returning busy; Fail reports it in seconds, 10000 /
// 1000 = 10 s.
const int kBusyTimeoutMs = 10000;

// lname holds the lower-cased name, so UNIQUE(parent, lname) makes "Run" and "run" one key under a
// parent. The root key (id 0) has no row, so top-level keys have parent 0. The primary key (key,
// lname) of vals is the conflict target of WriteValue's upsert. The script runs on every writable
// open, and IF NOT EXISTS leaves an existing file alone.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL, lname TEXT NOT NULL, UNIQUE(parent, lname));"
    "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL,"
    " lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(key, lname)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS grants(lpath TEXT PRIMARY KEY);";

// The shared hive is 0666 so every user's connection can write it. The machine file stays root's
// alone, because non-root readers open the published copy instead. The last return is reached only
// with a value outside the enum.
mode_t FileMode(HiveStore::Kind kind) {
    switch (kind) {
        case HiveStore::Kind::Machine: return 0600;  // users read the published copy
        case HiveStore::Kind::Shared: return 0666;
        case HiveStore::Kind::User: return 0600;
    }
    return 0600;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the text may go away before the statement is
// stepped. The explicit length means the view need not end in a null.
void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// A path as the path part of a SQLite URI: the characters a URI gives a meaning escaped.
std::string UriPath(const fs::path& path) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path.string()) {
        // Each listed byte becomes %XX; for example "a?b" becomes "a%3Fb", so the "?immutable=1"
        // appended by OpenPublished stays the only query part. Slashes are kept.
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    // The byte count keeps any embedded null bytes; a NULL column gives an empty string.
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
}

}  // namespace

HiveStore& HiveStore::ForThread(const fs::path& file, Kind kind, bool writable) {
    // One connection per thread and file; a read-only connection is replaced by a writable one
    // when a writer comes along. The published copy of the machine hive is a file of its own.
    thread_local std::map<std::string, std::unique_ptr<HiveStore>> connections;
    bool published = kind == Kind::Machine && !writable;
    // The suffix gives a root thread separate slots for the writable machine connection and the
    // published-copy reader of the same path, for example ".../HKLM.hive#published".
    auto& slot = connections[file.string() + (published ? "#published" : "")];
    // A read-only store is replaced when a writer asks for the same slot; a writable store also
    // serves later read-only requests, except for the machine hive, whose readers use their own
    // slot.
    if (!slot || (writable && !slot->writable_)) {
        slot.reset(new HiveStore(file, kind, writable));
    }
    return *slot;
}

HiveStore::HiveStore(fs::path file, Kind kind, bool writable)
    : file_(std::move(file)), kind_(kind), writable_(writable) {}

HiveStore::~HiveStore() { CloseDatabase(); }

void HiveStore::Fail(int rc, const std::string& what) {
    // Extended result codes are on, so only the low byte is compared; for example
    // SQLITE_BUSY_SNAPSHOT (517) & 0xFF gives 5, SQLITE_BUSY.
    std::string detail = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    int primary = rc & 0xFF;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
        throw RegistryError(kErrorRegistryCorrupt, "registry hive " + file_.string() +
                                                       " is damaged (" + detail +
                                                       "); it has been left as it is");
    }
    // A busy result is logged and then thrown as an I/O failure below, since SQLITE_BUSY is not in
    // the access-denied list.
    if (primary == SQLITE_BUSY) {
        hive_files::LogProblem("registry hive " + file_.string() + ": " + what + " gave up after " +
                               std::to_string(kBusyTimeoutMs / 1000) + " s: " + detail);
    }
    if (primary == SQLITE_READONLY || primary == SQLITE_PERM || primary == SQLITE_AUTH ||
        (primary == SQLITE_CANTOPEN && access(file_.parent_path().c_str(), W_OK) != 0)) {
        throw RegistryError(kErrorAccessDenied, "access denied to registry hive " + file_.string() +
                                                    " (" + what + ": " + detail + ")");
    }
    throw RegistryError(kErrorRegistryIoFailed,
                        "registry hive " + file_.string() + ": " + what + ": " + detail);
}

bool HiveStore::PrepareFiles() {
    switch (kind_) {
        case Kind::Machine: return PrepareMachineFiles();
        case Kind::Shared: return PrepareSharedFiles();
        case Kind::User: return PrepareUserFiles();
    }
    return false;
}

bool HiveStore::PrepareMachineFiles() {
    // Only root writes here. Every user keeps a hive below users/; make the folder.
    const fs::path dir = file_.parent_path();
    const std::string name = file_.filename().string();
    // The returned descriptors of users/ and of the files are dropped at once; these calls are
    // made for their checks and for the owner and mode they set.
    UniqueFd folder = OpenOwnFolder(dir, 0, 0755, true);
    OpenOwnFolder(dir / "users", 0, 01777, true);
    OpenOwnFile(folder.Get(), dir, name, 0, FileMode(kind_), true, false);
    // WAL files of a hive that all users could once read are made root's alone.
    for (const char* suffix : {"-wal", "-shm"}) {
        OpenOwnFile(folder.Get(), dir, name + suffix, 0, FileMode(kind_), false, false);
    }
    return true;
}

bool HiveStore::PrepareSharedFiles() {
    // A non-root caller only uses the shared hive if it already exists; SQLite then opens it with
    // NOFOLLOW.
    if (geteuid() != 0) return access(file_.c_str(), F_OK) == 0;  // only root makes the shared hive
    // Every user writes this folder (sticky, so no one removes another's files): root keeps the
    // hive its own and clears links planted where SQLite's files go.
    const fs::path dir = file_.parent_path();
    const std::string name = file_.filename().string();
    OpenOwnFolder(dir.parent_path(), 0, 0755, true);
    UniqueFd folder = OpenOwnFolder(dir, 0, 01777, true);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        hive_files::RemoveIfNotPlainFile(folder.Get(), dir, name + suffix);
    }
    // With replace set, anything other than a plain one-link file at the hive's name is removed
    // and the hive is made anew, owned by root with mode 0666.
    OpenOwnFile(folder.Get(), dir, name, 0, FileMode(kind_), true, true);
    return true;
}

bool HiveStore::PrepareUserFiles() {
    const fs::path dir = file_.parent_path();
    const bool root = geteuid() == 0;
    // Only root makes the registry folder and users/; when users/ is missing, a non-root caller
    // gets false, which its reads treat as an empty hive.
    if (root) OpenOwnFolder(dir.parent_path().parent_path(), 0, 0755, true);
    UniqueFd users = OpenOwnFolder(dir.parent_path(), 0, 01777, root);
    if (!users) return false;
    // users/ is open to all: a folder there named after this user but made by another is moved
    // aside by root and refused to anyone else.
    auto foreign = root ? hive_files::IfForeign::MoveAside : hive_files::IfForeign::Refuse;
    // The user's folder (0700) and hive file (0600) are created only by a writable store; a
    // read-only store over an absent folder or file returns false.
    UniqueFd own = OpenOwnFolder(dir, geteuid(), 0700, writable_, foreign);
    if (!own) return false;
    return static_cast<bool>(
        OpenOwnFile(own.Get(), dir, file_.filename().string(), geteuid(), FileMode(kind_), writable_, false));
}

bool HiveStore::PublishedCopyIsCurrent() const {
    // Connections that are not published-copy readers have no generation_, so they always count as
    // current.
    return generation_ == nullptr || generation_->Current() == openedGeneration_;
}

bool HiveStore::OpenPublished() {
    const fs::path dir = file_.parent_path();
    // generation_ is kept across reopens; it stays null while no generation file exists.
    if (generation_ == nullptr) generation_ = PublishedGeneration::OpenForReading(dir);
    if (generation_ == nullptr) return false;  // nothing published yet: an empty hive
    // The number is read before the copy is opened: a copy renamed in meanwhile is newer.
    openedGeneration_ = generation_->Current();
    const fs::path copy = PublishedHiveFile(dir);
    if (access(copy.c_str(), F_OK) != 0) return false;
    // immutable=1 makes SQLite take no locks and skip journal checks. This holds because the
    // publisher renames a new copy over this file rather than writing into it; a connection keeps
    // reading the file it opened until Open finds a newer generation.
    std::string uri = "file:" + UriPath(copy) + "?immutable=1";
    int rc = sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) Fail(rc, "open the published copy");
    sqlite3_extended_result_codes(db_, 1);
    return true;
}

bool HiveStore::Open() {
    // The cached connection is reused unless its published copy has been superseded; otherwise its
    // statements and connection are closed and everything reopens.
    if (db_ != nullptr && PublishedCopyIsCurrent()) return true;
    CloseDatabase();
    if (kind_ == Kind::Machine && !writable_) return OpenPublished();
    // Files are checked and made before SQLite opens them; NOFOLLOW then refuses a link at the
    // hive's path.
    if (!PrepareFiles()) return false;
    int flags = (writable_ ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    int rc = sqlite3_open_v2(file_.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) Fail(rc, "open");
    // Bounded: a user holding the shared hive delays root's writes there, never forever.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    if (writable_) {
        // WAL: readers never block the writer; FULL: a committed write survives a crash.
        // The WAL files stay on disk: in the shared folder those root made stay root's.
        int persist = 1;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        char* err = nullptr;
        rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, &err);
        sqlite3_free(err);
        if (rc != SQLITE_OK) Fail(rc, "set journal mode");
        rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, &err);
        sqlite3_free(err);
        if (rc != SQLITE_OK) Fail(rc, "create schema");
        // Baseline for AfterWrite, so only rows changed after this point trigger a publication.
        publishedChanges_ = sqlite3_total_changes64(db_);
        // A root process that died between a commit and its publication left the copy old.
        if (kind_ == Kind::Machine && PublishedHiveIsStale(file_.parent_path())) Publish();
    } else {
        char* err = nullptr;
        // SQLite reads the file lazily; this query makes a damaged or foreign file fail here
        // through Fail instead of at a later lookup.
        rc = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &err);
        sqlite3_free(err);
        if (rc != SQLITE_OK) Fail(rc, "read schema");
    }
    return true;
}

void HiveStore::OpenForWriting() {
    // False from Open means the hive is absent and may not be made by this process, for example a
    // non-root caller whose users/ folder does not exist.
    if (!Open()) {
        throw RegistryError(kErrorAccessDenied, "registry hive " + file_.string() + " does not exist");
    }
}

void HiveStore::CloseDatabase() {
    // Cached statements belong to this connection; they are finalized before the close and dropped
    // so that Prepare does not return them for the next connection.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void HiveStore::Publish() {
    try {
        PublishMachineHive(db_, file_.parent_path());
        // Updated only on success, so after a failed publication the next AfterWrite publishes
        // again, even when that call itself changed nothing.
        publishedChanges_ = sqlite3_total_changes64(db_);
    } catch (const RegistryError& e) {
        // The change is committed; users see it with the next publication that succeeds.
        hive_files::LogProblem(e.what());
    }
}

void HiveStore::AfterWrite() {
    // Example: publishedChanges_ is 12 and an upsert changes one row, giving 13, so the hive is
    // published and the baseline becomes 13. A DeleteValue that matches nothing leaves 12 and
    // publishes nothing.
    if (kind_ == Kind::Machine && writable_ && sqlite3_total_changes64(db_) != publishedChanges_) Publish();
}

sqlite3_stmt* HiveStore::Prepare(const char* sql) {
    for (auto& [text, stmt] : statements_) {
        // The cache compares pointers, not text, so callers pass string literals. Equal text at
        // another address gets a new statement, and the pointer is kept, so the text must outlive
        // the store.
        if (text == sql) return stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) Fail(rc, "prepare");
    statements_.emplace_back(sql, stmt);
    return stmt;
}

void HiveStore::Begin() {
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here
    // under the busy timeout, before any statement has run.
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(rc, "begin");
}

void HiveStore::Commit() {
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // The callers' catch blocks call Rollback again after this; Rollback ignores the result
        // when no transaction is left.
        Rollback();
        Fail(rc, "commit");
    }
}

// The result is ignored because this runs on error paths, including after a failed commit has
// already ended the transaction.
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
    // The root key (id 0) has no row, so in a hive that cannot be opened only the empty path
    // resolves.
    if (!Open()) return components.empty() ? std::optional<int64_t>(0) : std::nullopt;
    int64_t id = 0;
    // Example: {"Software", "Foo"} looks up Child(0, "Software"), say 5, then Child(5, "Foo"); if
    // that is missing the result is nullopt.
    for (const auto& c : components) {
        auto child = Child(id, c);
        if (!child) return std::nullopt;
        id = *child;
    }
    return id;
}

int64_t HiveStore::CreatePath(const std::vector<std::string>& components) {
    OpenForWriting();
    // One transaction for the whole chain: either every missing key is created or none is.
    // Existing keys keep their stored spelling; only new ones take the caller's.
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
            // id is INTEGER PRIMARY KEY, an alias of the rowid, so this is the new key's id.
            id = sqlite3_last_insert_rowid(db_);
        }
        Commit();
        AfterWrite();
        return id;
    } catch (...) {
        Rollback();
        throw;
    }
}

bool HiveStore::KeyExists(int64_t id) {
    // The root exists without a row. Inside WriteValue this runs in the same transaction as the
    // insert, so the check and the write see the same state.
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
    // A zero-length blob can come back as a null pointer; data is then left empty.
    if (bytes != nullptr && size > 0) value.data.assign(bytes, bytes + size);
    return value;
}

void HiveStore::WriteValue(int64_t key, std::string_view name, const RegValue& value) {
    OpenForWriting();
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
        // A null pointer would bind NULL, which the NOT NULL data column rejects; "" with length 0
        // stores an empty blob.
        sqlite3_bind_blob(q.get(), 5, value.data.empty() ? "" : static_cast<const void*>(value.data.data()),
                          static_cast<int>(value.data.size()), SQLITE_TRANSIENT);
        int rc = sqlite3_step(q.get());
        if (rc != SQLITE_DONE) Fail(rc, "write value");
        Commit();
        AfterWrite();
    } catch (...) {
        Rollback();
        throw;
    }
}

bool HiveStore::DeleteValue(int64_t key, std::string_view name) {
    OpenForWriting();
    bool deleted = false;
    {
        // A single statement in autocommit mode, so no explicit transaction is opened.
        StatementUse q(Prepare("DELETE FROM vals WHERE key=?1 AND lname=?2"));
        sqlite3_bind_int64(q.get(), 1, key);
        BindText(q.get(), 2, LowerCase(name));
        int rc = sqlite3_step(q.get());
        if (rc != SQLITE_DONE) Fail(rc, "delete value");
        // Read while the statement is still in use; false when no value matched.
        deleted = sqlite3_changes(db_) > 0;
    }
    AfterWrite();
    return deleted;
}

std::vector<std::string> HiveStore::ChildNames(int64_t key) {
    std::vector<std::string> names;
    if (!Open()) return names;
    // Names come back in their stored spelling, sorted by the lower-cased name.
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
    // Key 0 is refused, so the root can never be deleted; an absent hive deletes nothing.
    if (key == 0 || !Open()) return false;
    Begin();
    try {
        const char* subtree =
            "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL"
            " SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) ";
        std::string delVals = std::string(subtree) + "DELETE FROM vals WHERE key IN (SELECT id FROM sub)";
        std::string delKeys = std::string(subtree) + "DELETE FROM keys WHERE id IN (SELECT id FROM sub)";
        // Values go first: each statement runs its own CTE, and with the keys gone the walk would
        // find only the seed id, leaving the descendants' values behind. These statements are
        // built at run time, so they are prepared and finalized here instead of going through the
        // pointer-keyed cache.
        for (const std::string* sql : {&delVals, &delKeys}) {
            sqlite3_stmt* stmt = nullptr;
            int rc = sqlite3_prepare_v2(db_, sql->c_str(), -1, &stmt, nullptr);
            if (rc != SQLITE_OK) Fail(rc, "prepare delete");
            sqlite3_bind_int64(stmt, 1, key);
            rc = sqlite3_step(stmt);
            sqlite3_finalize(stmt);
            if (rc != SQLITE_DONE) Fail(rc, "delete key");
        }
        // Counts the rows of the last statement, the keys; false when the key no longer existed.
        bool deleted = sqlite3_changes(db_) > 0;
        Commit();
        AfterWrite();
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
    OpenForWriting();
    {
        // A duplicate path is ignored; the change count then stays the same, so AfterWrite
        // publishes nothing.
        StatementUse q(Prepare("INSERT OR IGNORE INTO grants(lpath) VALUES(?1)"));
        BindText(q.get(), 1, lowerPath);
        int rc = sqlite3_step(q.get());
        if (rc != SQLITE_DONE) Fail(rc, "grant");
    }
    AfterWrite();
}

void HiveStore::RemoveGrantsBelow(const std::string& lowerPath) {
    if (!Open()) return;
    {
        // Matches the path itself and every path beginning with it plus a backslash. For
        // "software\foo" (12 characters), "software\foo\bar" starts with "software\foo\" and
        // matches, while "software\foobar" starts with "software\foob" and does not.
        StatementUse q(Prepare("DELETE FROM grants WHERE lpath=?1 OR substr(lpath, 1, length(?1) + 1) = ?1 || '\\'"));
        BindText(q.get(), 1, lowerPath);
        int rc = sqlite3_step(q.get());
        if (rc != SQLITE_DONE) Fail(rc, "remove grants");
    }
    AfterWrite();
}

void HiveStore::CopySubtreeFrom(HiveStore& from, int64_t fromKey,
                                const std::vector<std::string>& components) {
    // Depth first: each level creates its full path in this store, and each value is written in
    // its own transaction, so a failure part way through leaves what has already been copied.
    // Existing values with the same names are overwritten and other values are kept.
    int64_t to = CreatePath(components);
    for (const auto& name : from.ValueNames(fromKey)) {
        if (auto value = from.ReadValue(fromKey, name)) WriteValue(to, name, *value);
    }
    for (const auto& child : from.ChildNames(fromKey)) {
        auto childComponents = components;
        childComponents.push_back(child);
        // Child ids in the source are looked up again by name; a child that has vanished meanwhile
        // is skipped.
        if (auto childId = from.Child(fromKey, child)) CopySubtreeFrom(from, *childId, childComponents);
    }
}

}  // namespace win
