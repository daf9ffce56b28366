// FindWindow, IsWindow, registered messages, desktop properties and global atoms.
#include <dirent.h>

#include <charconv>
#include <set>

#include "platform/root/machine_root.h"
#include "platform/winmsg/winmsg_internal.h"

namespace win {
namespace fs = std::filesystem;
using namespace winmsg;

namespace {

constexpr uint32_t kFirstAtom = 0xC000;
constexpr uint32_t kLastAtom = 0xFFFF;
constexpr size_t kMaxNameLength = 255;

bool IsHandleName(std::string_view name) {
    if (name.size() != 8) return false;
    for (char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

bool ValidName(std::string_view name) { return !name.empty() && name.size() <= kMaxNameLength; }

// The lowest id of the range that no row uses; 0 when all are taken.
uint32_t FreeId(const std::vector<TableRow>& rows) {
    std::set<uint32_t> used;
    for (const auto& row : rows) used.insert(row.id);
    for (uint32_t id = kFirstAtom; id <= kLastAtom; ++id) {
        if (used.count(id) == 0) return id;
    }
    return 0;
}

const TableRow* FindRow(const std::vector<TableRow>& rows, std::string_view name) {
    for (const auto& row : rows) {
        if (SameNameNoCase(row.name, name)) return &row;
    }
    return nullptr;
}

// "#123" names the integer atom 123 (1..0xBFFF); -1 for a malformed "#" name; 0 otherwise.
int IntegerAtom(std::string_view name) {
    if (name.empty() || name[0] != '#') return 0;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), value);
    if (ec != std::errc() || end != name.data() + name.size() || value == 0 || value >= kFirstAtom) return -1;
    return static_cast<int>(value);
}

SharedTable MessageTable() { return SharedTable(GlobalTablesDir() / "messages"); }
SharedTable AtomTable() { return SharedTable(GlobalTablesDir() / "atoms"); }

bool IsDesktop(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd) == kDesktopHandle; }

}  // namespace

// ---- windows ---------------------------------------------------------------------------

HWND FindWindow(std::string_view className, const char* title) {
    fs::path dir = SessionWindowsDir(CurrentSessionId(), false);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        SetError(WinMsgError::None);
        return nullptr;
    }
    HWND best = nullptr;
    uint64_t bestSequence = 0;
    while (dirent* entry = readdir(d)) {
        std::string_view name(entry->d_name);
        if (name.size() != 13 || name.substr(8) != ".info" || !IsHandleName(name.substr(0, 8))) continue;
        std::string base(name.substr(0, 8));
        WindowRecord record;
        if (!ReadWindowRecord(dir, base, record)) continue;
        if (!SameNameNoCase(record.className, className)) continue;
        if (title != nullptr && !SameNameNoCase(record.title, title)) continue;
        if (!OwnerAlive(record)) {
            RemoveWindowFiles(dir, base);
            continue;
        }
        if (best == nullptr || record.sequence > bestSequence) {
            uintptr_t value = 0;
            std::from_chars(base.data(), base.data() + base.size(), value, 16);
            best = reinterpret_cast<HWND>(value);
            bestSequence = record.sequence;
        }
    }
    closedir(d);
    SetError(WinMsgError::None);
    return best;
}

bool IsWindow(HWND hwnd) {
    if (IsDesktop(hwnd)) return true;
    WindowRecord record;
    fs::path dir;
    return LookUpWindow(hwnd, record, dir);
}

pid_t GetWindowProcessId(HWND hwnd) {
    if (IsDesktop(hwnd)) return 0;
    WindowRecord record;
    fs::path dir;
    return LookUpWindow(hwnd, record, dir) ? record.pid : 0;
}

// ---- registered messages ---------------------------------------------------------------

UINT RegisterWindowMessage(std::string_view name) {
    if (!ValidName(name)) {
        SetError(WinMsgError::InvalidParameter);
        return 0;
    }
    if (GlobalTablesDir().empty()) {
        SetError(WinMsgError::GenFailure);
        return 0;
    }
    SharedTable table = MessageTable();
    std::vector<TableRow> rows;
    if (table.Read(rows)) {
        if (const TableRow* row = FindRow(rows, name)) return row->id;
    }
    uint32_t id = 0;
    bool ok = table.Update([&](std::vector<TableRow>& current) {
        if (const TableRow* row = FindRow(current, name)) {  // registered meanwhile
            id = row->id;
            return false;
        }
        id = FreeId(current);
        if (id == 0) return false;
        current.push_back({id, 0, std::string(name)});
        return true;
    });
    if (!ok || id == 0) {
        SetError(ok ? WinMsgError::NotEnoughQuota : WinMsgError::GenFailure);
        return 0;
    }
    SetError(WinMsgError::None);
    return id;
}

// ---- desktop window properties ---------------------------------------------------------

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(kDesktopHandle); }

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
    if (dir.empty()) {
        SetError(WinMsgError::GenFailure);
        return false;
    }
    SharedTable table(dir / "props");
    bool ok = table.Update([&](std::vector<TableRow>& rows) {
        for (auto& row : rows) {
            if (SameNameNoCase(row.name, name)) {
                row.value = value;
                return true;
            }
        }
        rows.push_back({0, value, std::string(name)});
        return true;
    });
    SetError(ok ? WinMsgError::None : WinMsgError::GenFailure);
    return ok;
}

intptr_t GetProp(HWND hwnd, std::string_view name) {
    if (!IsDesktop(hwnd)) return 0;
    SharedTable table(SessionWindowsDir(CurrentSessionId(), false) / "desktop" / "props");
    std::vector<TableRow> rows;
    if (!table.Read(rows)) return 0;
    const TableRow* row = FindRow(rows, name);
    return row != nullptr ? static_cast<intptr_t>(row->value) : 0;
}

intptr_t RemoveProp(HWND hwnd, std::string_view name) {
    if (!IsDesktop(hwnd) || GetProp(hwnd, name) == 0) return 0;
    fs::path dir = DesktopDir(CurrentSessionId());
    if (dir.empty()) return 0;
    intptr_t old = 0;
    SharedTable(dir / "props").Update([&](std::vector<TableRow>& rows) {
        for (auto it = rows.begin(); it != rows.end(); ++it) {
            if (SameNameNoCase(it->name, name)) {
                old = static_cast<intptr_t>(it->value);
                rows.erase(it);
                return true;
            }
        }
        return false;
    });
    return old;
}

// ---- global atoms ----------------------------------------------------------------------

ATOM GlobalAddAtom(std::string_view name) {
    int integer = IntegerAtom(name);
    if (integer != 0 || !ValidName(name)) {
        SetError(integer > 0 ? WinMsgError::None : WinMsgError::InvalidParameter);
        return integer > 0 ? static_cast<ATOM>(integer) : 0;
    }
    if (GlobalTablesDir().empty()) {
        SetError(WinMsgError::GenFailure);
        return 0;
    }
    uint32_t id = 0;
    bool ok = AtomTable().Update([&](std::vector<TableRow>& rows) {
        for (auto& row : rows) {
            if (SameNameNoCase(row.name, name)) {
                ++row.value;
                id = row.id;
                return true;
            }
        }
        id = FreeId(rows);
        if (id == 0) return false;
        rows.push_back({id, 1, std::string(name)});
        return true;
    });
    if (!ok || id == 0) {
        SetError(ok ? WinMsgError::NotEnoughQuota : WinMsgError::GenFailure);
        return 0;
    }
    SetError(WinMsgError::None);
    return static_cast<ATOM>(id);
}

ATOM GlobalFindAtom(std::string_view name) {
    int integer = IntegerAtom(name);
    if (integer > 0) return static_cast<ATOM>(integer);
    std::vector<TableRow> rows;
    const TableRow* row = nullptr;
    if (integer == 0 && ValidName(name) && AtomTable().Read(rows)) row = FindRow(rows, name);
    SetError(row != nullptr ? WinMsgError::None : WinMsgError::FileNotFound);
    return row != nullptr ? static_cast<ATOM>(row->id) : 0;
}

ATOM GlobalDeleteAtom(ATOM atom) {
    if (atom != 0 && atom < kFirstAtom) return 0;  // integer atoms need no deleting
    bool found = false;
    bool ok = atom != 0 && !GlobalTablesDir().empty() &&
              AtomTable().Update([&](std::vector<TableRow>& rows) {
                  for (auto it = rows.begin(); it != rows.end(); ++it) {
                      if (it->id != atom) continue;
                      found = true;
                      if (--it->value <= 0) rows.erase(it);
                      return true;
                  }
                  return false;
              });
    if (!ok || !found) {
        SetError(WinMsgError::InvalidParameter);
        return atom;
    }
    SetError(WinMsgError::None);
    return 0;
}

std::string GlobalGetAtomName(ATOM atom) {
    if (atom != 0 && atom < kFirstAtom) return "#" + std::to_string(atom);
    std::vector<TableRow> rows;
    if (atom != 0 && AtomTable().Read(rows)) {
        for (const auto& row : rows) {
            if (row.id == atom) return row.name;
        }
    }
    SetError(WinMsgError::InvalidParameter);
    return {};
}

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
