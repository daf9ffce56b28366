// FindWindow, IsWindow, registered messages, desktop properties and global atoms.
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <set>

#include "platform/root/machine_root.h"
#include "platform/winmsg/winmsg_internal.h"

namespace win {
namespace fs = std::filesystem;
using namespace winmsg;

namespace {

// Registered message ids and string atoms share the range 0xC000..0xFFFF, which holds 16384 ids;
// integer atoms lie below it.
constexpr uint32_t kFirstAtom = 0xC000;
constexpr uint32_t kLastAtom = 0xFFFF;
constexpr size_t kMaxNameLength = 255;

// A window file's base name must be exactly eight characters of 0-9 and upper-case A-F: "0000A1B2"
// passes, "0000a1b2" does not.
bool IsHandleName(std::string_view name) {
    if (name.size() != 8) return false;
    for (char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Callers refuse an empty name, or one longer than 255 characters, with InvalidParameter.
bool ValidName(std::string_view name) { return !name.empty() && name.size() <= kMaxNameLength; }

// Ids of a name start their search at a place of its own, so that two users registering the
// same name at once pick the same id.
uint32_t FirstTry(std::string_view name) {
    // 32-bit FNV-1a over the name with a-z folded to upper case, so "Foo" and "FOO" start at the
    // same id, in line with the case-insensitive name matching.
    uint32_t hash = 2166136261u;
    for (char c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    // Folds the hash into the range: a hash of 16385 gives 0xC000 + 1 = 0xC001.
    return kFirstAtom + hash % (kLastAtom - kFirstAtom + 1);
}

// An id of the range that no row of any writer uses; 0 when all are taken.
uint32_t FreeId(const std::vector<TableRow>& rows, std::string_view name) {
    // Ids in rows of any writer count as used, whatever name those rows carry.
    std::set<uint32_t> used;
    for (const auto& row : rows) used.insert(row.id);
    const uint32_t count = kLastAtom - kFirstAtom + 1;
    const uint32_t first = FirstTry(name);
    for (uint32_t i = 0; i < count; ++i) {
        // The walk wraps at the end of the range. Starting at 0xFFFE with 0xFFFE and 0xFFFF both
        // used, the third try is (0x3FFE + 2) % 0x4000 = 0, which is 0xC000.
        uint32_t id = kFirstAtom + (first - kFirstAtom + i) % count;
        if (used.count(id) == 0) return id;
    }
    return 0;
}

// The id of a name: the lowest that any writer gave it (two writers racing may have given it
// two); 0 when no row names it.
uint32_t IdOf(const std::vector<TableRow>& rows, std::string_view name) {
    uint32_t id = 0;
    for (const auto& row : rows) {
        // Rows outside the range are ignored. If two writers gave a name 0xC010 and 0xC005, every
        // reader settles on 0xC005.
        if (row.id >= kFirstAtom && row.id <= kLastAtom && SameNameNoCase(row.name, name) && (id == 0 || row.id < id)) {
            id = row.id;
        }
    }
    return id;
}

// Returns the first row with the id, whoever wrote it; rows sharing an id for the same name give
// that name either way.
const TableRow* RowOfId(const std::vector<TableRow>& rows, uint32_t id) {
    for (const auto& row : rows) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

// Matches without case. Used on the caller's own rows, where GlobalAddAtom raises an existing
// row's count instead of adding a second row.
TableRow* FindRow(std::vector<TableRow>& rows, std::string_view name) {
    for (auto& row : rows) {
        if (SameNameNoCase(row.name, name)) return &row;
    }
    return nullptr;
}

// "#123" names the integer atom 123 (1..0xBFFF); -1 for a malformed "#" name; 0 otherwise.
int IntegerAtom(std::string_view name) {
    // A name without a leading '#' is a string atom, so the result is 0.
    if (name.empty() || name[0] != '#') return 0;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), value);
    // The digits must fill the rest of the name: "#12" gives 12, while "#", "#0", "#12a" and
    // "#49152" (0xC000) all give -1.
    if (ec != std::errc() || end != name.data() + name.size() || value == 0 || value >= kFirstAtom) return -1;
    return static_cast<int>(value);
}

SharedTable MessageTable() { return SharedTable(GlobalTablesDir(), "messages"); }
SharedTable AtomTable() { return SharedTable(GlobalTablesDir(), "atoms"); }
SharedTable PropTable(fs::path desktop) { return SharedTable(std::move(desktop), "props"); }

// Wall-clock nanoseconds since the epoch, stored as the row stamp that decides which property
// write is newest.
uint64_t Now() {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// A property's value: the one written last by any user of the session; 0 = absent.
intptr_t PropValue(const std::vector<TableRow>& rows, std::string_view name) {
    const TableRow* latest = nullptr;
    for (const auto& row : rows) {
        // Because the test is >=, the later of two rows with equal stamps wins.
        if (SameNameNoCase(row.name, name) && (latest == nullptr || row.stamp >= latest->stamp)) latest = &row;
    }
    return latest != nullptr ? static_cast<intptr_t>(latest->value) : 0;
}

// Sets the caller's own row of the property (0 marks it removed, as long as another user's
// older row of it remains to be outweighed).
bool WriteProp(const fs::path& desktop, std::string_view name, intptr_t value) {
    return PropTable(desktop).Update([&](std::vector<TableRow>& own, const std::vector<TableRow>& all) {
        // The caller's earlier rows of the name are dropped first, so each user holds at most one
        // row per property.
        std::erase_if(own, [&](const TableRow& row) { return SameNameNoCase(row.name, name); });
        // The writer check leaves out the caller's own rows, which `all` still contains.
        bool othersHaveIt = std::any_of(all.begin(), all.end(), [&](const TableRow& row) {
            return row.writer != geteuid() && SameNameNoCase(row.name, name);
        });
        // A row holding 0 is written only to outweigh another user's row: being newest, it makes
        // PropValue read 0. With no rows from other users, dropping the caller's row already
        // leaves the property absent.
        if (value != 0 || othersHaveIt) own.push_back({0, value, Now(), std::string(name), geteuid()});
        return true;
    });
}

bool IsDesktop(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd) == kDesktopHandle; }

}  // namespace

// ---- windows ---------------------------------------------------------------------------

namespace {

// Every live window record of the caller's session, with its handle; records of dead owners
// are removed on the way.
void ForEachLiveWindow(const std::function<void(HWND, const WindowRecord&)>& visit) {
    fs::path dir = SessionWindowsDir(CurrentSessionId(), false);
    int dirFd = OpenRunFolder(dir);
    // Once fdopendir succeeds, the descriptor belongs to the DIR and closedir closes it; when
    // fdopendir fails, the descriptor is closed by hand.
    DIR* d = dirFd >= 0 ? fdopendir(dirFd) : nullptr;
    if (d == nullptr) {
        if (dirFd >= 0) close(dirFd);
        return;
    }
    while (dirent* entry = readdir(d)) {
        std::string_view name(entry->d_name);
        // Only 13-character "XXXXXXXX.info" entries are window records; every other file in the
        // folder is skipped.
        if (name.size() != 13 || name.substr(8) != ".info" || !IsHandleName(name.substr(0, 8))) continue;
        std::string base(name.substr(0, 8));
        WindowRecord record;
        if (!ReadWindowRecord(dir, base, record)) continue;
        // The files of a dead owner are deleted during the walk, so later walks do not meet them
        // again.
        if (!OwnerAlive(record)) {
            RemoveWindowFiles(dir, base);
            continue;
        }
        uintptr_t value = 0;
        // The base name is the handle in hexadecimal: "0000A1B2" becomes 0xA1B2.
        std::from_chars(base.data(), base.data() + base.size(), value, 16);
        visit(reinterpret_cast<HWND>(value), record);
    }
    closedir(d);
}

}  // namespace

// Class and title match without case, and a null title matches any title. When nothing is found,
// the result is nullptr and the error is still None.
HWND FindWindow(std::string_view className, const char* title) {
    HWND best = nullptr;
    uint64_t bestSequence = 0;
    bool bestIsOwn = false;
    ForEachLiveWindow([&](HWND hwnd, const WindowRecord& record) {
        if (!SameNameNoCase(record.className, className)) return;
        if (title != nullptr && !SameNameNoCase(record.title, title)) return;
        // The caller's own windows come first: another user's window of the class is never
        // taken for one of the caller's while the caller has one.
        const bool own = record.uid == geteuid();
        // Within the same ownership the higher sequence wins: of the caller's windows with
        // sequence 3 and 7, the one with 7 is returned, yet the caller's window with 3 still beats
        // another user's window with 9.
        if (best == nullptr || own > bestIsOwn || (own == bestIsOwn && record.sequence > bestSequence)) {
            best = hwnd;
            bestSequence = record.sequence;
            bestIsOwn = own;
        }
    });
    SetError(WinMsgError::None);
    return best;
}

// Lists the process's windows in ascending sequence order, whatever order the folder gives.
std::vector<WindowListing> ProcessWindows(pid_t pid) {
    std::vector<std::pair<uint64_t, WindowListing>> found;
    ForEachLiveWindow([&](HWND hwnd, const WindowRecord& record) {
        if (record.pid == pid) found.push_back({record.sequence, {hwnd, record.className, record.title}});
    });
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<WindowListing> windows;
    for (auto& f : found) windows.push_back(std::move(f.second));
    SetError(WinMsgError::None);
    return windows;
}

// The desktop handle has no record, yet it always counts as a window.
bool IsWindow(HWND hwnd) {
    if (IsDesktop(hwnd)) return true;
    WindowRecord record;
    fs::path dir;
    return LookUpWindow(hwnd, record, dir);
}

// Gives 0 for the desktop, or for a handle without a live record.
pid_t GetWindowProcessId(HWND hwnd) {
    if (IsDesktop(hwnd)) return 0;
    WindowRecord record;
    fs::path dir;
    return LookUpWindow(hwnd, record, dir) ? record.pid : 0;
}

// The desktop has no owner, so the answer is false; uid is written only on success.
bool GetWindowUserId(HWND hwnd, uid_t& uid) {
    WindowRecord record;
    fs::path dir;
    if (IsDesktop(hwnd) || !LookUpWindow(hwnd, record, dir)) return false;
    uid = record.uid;
    return true;
}

// ---- registered messages ---------------------------------------------------------------

UINT RegisterWindowMessage(std::string_view name) {
    // Matching ignores case, so "Msg" and "MSG" get the same id.
    if (!ValidName(name)) {
        SetError(WinMsgError::InvalidParameter);
        return 0;
    }
    if (GlobalTablesDir().empty()) {
        SetError(WinMsgError::GenFailure);
        return 0;
    }
    SharedTable table = MessageTable();
    // Fast path: a name that any user has already registered needs no write.
    if (uint32_t id = IdOf(table.ReadAll(), name)) {
        SetError(WinMsgError::None);
        return id;
    }
    bool full = false;
    bool ok = table.Update([&](std::vector<TableRow>& own, const std::vector<TableRow>& all) {
        if (IdOf(all, name) != 0) return false;  // registered meanwhile
        uint32_t id = FreeId(all, name);
        // Full means every id in the range is taken, which is reported as NotEnoughQuota; any
        // other failure is reported as GenFailure.
        full = id == 0;
        if (full) return false;
        own.push_back({id, 0, Now(), std::string(name), geteuid()});
        return true;
    });
    // Read back: another user may have registered the name at the same time.
    uint32_t id = ok ? IdOf(table.ReadAll(), name) : 0;
    if (id == 0) {
        SetError(full ? WinMsgError::NotEnoughQuota : WinMsgError::GenFailure);
        return 0;
    }
    SetError(WinMsgError::None);
    return id;
}

// ---- desktop window properties ---------------------------------------------------------

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(kDesktopHandle); }

// Only the desktop handle carries properties; any other handle fails with InvalidWindowHandle.
bool SetProp(HWND hwnd, std::string_view name, intptr_t value) {
    if (!IsDesktop(hwnd)) {
        SetError(WinMsgError::InvalidWindowHandle);
        return false;
    }
    if (!ValidName(name)) {
        SetError(WinMsgError::InvalidParameter);
        return false;
    }
    fs::path dir = DesktopDir(CurrentSessionId());
    // An empty desktop folder path, or a failed write, gives GenFailure.
    bool ok = !dir.empty() && WriteProp(dir, name, value);
    SetError(ok ? WinMsgError::None : WinMsgError::GenFailure);
    return ok;
}

// A handle other than the desktop, or an absent property, gives 0, so a removed property and a
// missing one look the same.
intptr_t GetProp(HWND hwnd, std::string_view name) {
    if (!IsDesktop(hwnd)) return 0;
    return PropValue(PropTable(SessionWindowsDir(CurrentSessionId(), false) / "desktop").ReadAll(), name);
}

// Returns the value held before removal, or 0 when there was none or the write failed.
intptr_t RemoveProp(HWND hwnd, std::string_view name) {
    intptr_t old = GetProp(hwnd, name);
    if (old == 0) return 0;
    fs::path dir = DesktopDir(CurrentSessionId());
    return !dir.empty() && WriteProp(dir, name, 0) ? old : 0;
}

// ---- global atoms ----------------------------------------------------------------------
// Each user counts its own references in its own rows; an atom lives while any user holds
// one. A user deletes only references of its own.

ATOM GlobalAddAtom(std::string_view name) {
    // Names starting with "#" bypass the table: a valid one returns its number, while a malformed
    // one fails with InvalidParameter, as does an empty or over-long name.
    int integer = IntegerAtom(name);
    if (integer != 0 || !ValidName(name)) {
        SetError(integer > 0 ? WinMsgError::None : WinMsgError::InvalidParameter);
        return integer > 0 ? static_cast<ATOM>(integer) : 0;
    }
    if (GlobalTablesDir().empty()) {
        SetError(WinMsgError::GenFailure);
        return 0;
    }
    SharedTable table = AtomTable();
    bool full = false;
    bool ok = table.Update([&](std::vector<TableRow>& own, const std::vector<TableRow>& all) {
        // A user adding a name it already holds raises its own reference count instead of adding a
        // row.
        if (TableRow* row = FindRow(own, name)) {
            ++row->value;
            return true;
        }
        // Reuses any id another user already gave the name, so all users agree on it; only a new
        // name takes a free id.
        uint32_t id = IdOf(all, name);
        if (id == 0) id = FreeId(all, name);
        full = id == 0;
        if (full) return false;
        own.push_back({id, 1, Now(), std::string(name), geteuid()});
        return true;
    });
    // The read-back gives the lowest id the name carries, in case another user added the name
    // under a different id at the same time.
    uint32_t id = ok ? IdOf(table.ReadAll(), name) : 0;
    if (id == 0) {
        SetError(full ? WinMsgError::NotEnoughQuota : WinMsgError::GenFailure);
        return 0;
    }
    SetError(WinMsgError::None);
    return static_cast<ATOM>(id);
}

// Integer atoms are answered without the table; a malformed "#" name or an invalid name gives 0
// with FileNotFound.
ATOM GlobalFindAtom(std::string_view name) {
    int integer = IntegerAtom(name);
    if (integer > 0) return static_cast<ATOM>(integer);
    uint32_t id = integer == 0 && ValidName(name) ? IdOf(AtomTable().ReadAll(), name) : 0;
    SetError(id != 0 ? WinMsgError::None : WinMsgError::FileNotFound);
    return static_cast<ATOM>(id);
}

ATOM GlobalDeleteAtom(ATOM atom) {
    // Integer atoms are never stored, so deleting one returns 0, meaning success, without touching
    // the table.
    if (atom != 0 && atom < kFirstAtom) return 0;  // integer atoms need no deleting
    bool found = false;
    bool ok = atom != 0 && !GlobalTablesDir().empty() &&
              AtomTable().Update([&](std::vector<TableRow>& own, const std::vector<TableRow>& all) {
                  // The name comes from any user's row with this id, but only the caller's own row
                  // of that name is counted down, so references held by other users stay.
                  const TableRow* named = RowOfId(all, atom);
                  auto row = std::find_if(own.begin(), own.end(), [&](const TableRow& r) {
                      return named != nullptr && SameNameNoCase(r.name, named->name);
                  });
                  found = row != own.end();
                  if (!found) return false;
                  // The caller's row is erased when its count reaches 0; the atom lives on while
                  // rows of other users remain.
                  if (--row->value <= 0) own.erase(row);
                  return true;
              });
    // On failure the atom itself is returned, on success 0. Failure covers an unknown atom and one
    // the caller holds no reference to.
    if (!ok || !found) {
        SetError(WinMsgError::InvalidParameter);
        return atom;
    }
    SetError(WinMsgError::None);
    return 0;
}

std::string GlobalGetAtomName(ATOM atom) {
    // An integer atom is named after its number: atom 5 gives "#5".
    if (atom != 0 && atom < kFirstAtom) return "#" + std::to_string(atom);
    if (atom != 0) {
        std::vector<TableRow> rows = AtomTable().ReadAll();
        if (const TableRow* row = RowOfId(rows, atom)) return row->name;
    }
    SetError(WinMsgError::InvalidParameter);
    return {};
}

// Copies at most size - 1 characters and always terminates the buffer. The name "ABCDEF" with size
// 4 gives "ABC" and returns 3; an unknown atom copies an empty name and returns 0.
UINT GlobalGetAtomName(ATOM atom, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        SetError(WinMsgError::InvalidParameter);
        return 0;
    }
    std::string name = GlobalGetAtomName(atom);
    size_t length = std::min(name.size(), static_cast<size_t>(size - 1));
    name.copy(buffer, length);
    buffer[length] = '\0';
    return static_cast<UINT>(length);
}

}  // namespace win
