/*
 * Implements RegistryKey on top of one HiveStore connection per thread and hive file. Each call
 * splits the backslash path into components and prefixes "Software\Classes" for HKCR. It then
 * picks a file: the user hive for HKCU, otherwise the shared hive when the lowercased path lies at
 * or below a grant recorded in the machine hive, else the machine hive. Write permission follows
 * from that file alone, and only the machine hive needs euid 0. A key keeps its file kind and row
 * id, and Store() looks the connection up again whenever another thread uses the key. Deleting and
 * granting touch both machine and shared hives, so a granted subtree has its content in one place
 * only.
 */
#include "platform/registry/registry.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/registry/hive_store.h"
#include "platform/root/machine_root.h"
#include "platform/text/char_case.h"

namespace win {
namespace fs = std::filesystem;

namespace {

using Components = std::vector<std::string>;
using Kind = HiveStore::Kind;

bool IsRoot() { return geteuid() == 0; }

// Empty components are dropped, so "A\\\\B\\" gives {"A","B"} and "" gives {}. The loop runs while
// start equals size so the text after the last backslash is still taken.
Components Split(std::string_view path) {
    Components parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Used to build the lowercased strings that grants are compared against, and the paths in error
// messages.
std::string Join(const Components& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '\\';
        out += p;
    }
    return out;
}

// The error_code keeps the check from throwing a filesystem error: any failure to stat the root
// reports it as missing.
void CheckMachineRoot() {
    std::error_code ec;
    if (!fs::is_directory(MachineRoot(), ec)) {
        throw RegistryError(kErrorFileNotFound, "machine root " + MachineRoot().string() +
                                                    " does not exist (make one with nvadm init)");
    }
}

// The user hive is chosen by effective uid, so each uid gets a folder of its own.
fs::path FileOf(Kind kind) {
    switch (kind) {
        case Kind::Machine: return RegistryDir() / "HKLM.hive";
        case Kind::Shared: return RegistryDir() / "shared" / "HKLM-shared.hive";
        case Kind::User: return RegistryDir() / "users" / std::to_string(geteuid()) / "HKCU.hive";
    }
    return {};
}

// The shared and user hives are writable by any process; only the machine hive needs root.
bool MayWrite(Kind kind) { return kind != Kind::Machine || IsRoot(); }

HiveStore& StoreOf(Kind kind) { return HiveStore::ForThread(FileOf(kind), kind, MayWrite(kind)); }

// HKCR lives inside HKLM: HKCR "txtfile\\shell" becomes {"Software","Classes","txtfile","shell"},
// which then goes through the same grant check as HKLM.
Components HiveComponents(Hive hive, std::string_view path) {
    Components parts = Split(path);
    if (hive == Hive::ClassesRoot) parts.insert(parts.begin(), {"Software", "Classes"});
    return parts;
}

// The match stops at a component boundary: grant "software\\a" covers "software\\a" and
// "software\\a\\b" but not "software\\ab".
bool IsAtOrBelow(const std::string& lpath, const std::string& grant) {
    return lpath == grant || (lpath.size() > grant.size() && lpath.compare(0, grant.size(), grant) == 0 &&
                              lpath[grant.size()] == '\\');
}

// Which hive file holds a key of HKLM or HKCR: the shared one when the key lies in a subtree
// granted to Everyone.
Kind MachineKindOf(const Components& parts) {
    // Grants are stored lowercased (GrantEveryone adds them that way), so lowercasing the path
    // makes the match case-insensitive.
    std::string lpath = LowerCase(Join(parts));
    for (const auto& grant : StoreOf(Kind::Machine).Grants()) {
        if (IsAtOrBelow(lpath, grant)) return Kind::Shared;
    }
    return Kind::Machine;
}

Kind KindOf(Hive hive, const Components& parts) {
    return hive == Hive::CurrentUser ? Kind::User : MachineKindOf(parts);
}

// The message always names HKLM because the machine hive is the only one MayWrite refuses.
[[noreturn]] void Denied(Hive, const std::string& path) {
    throw RegistryError(kErrorAccessDenied, "access denied: only root may write HKLM\\" + path);
}

}  // namespace

// The key is resolved before access is checked, so a missing key yields nullopt even when write
// access would have been denied.
std::optional<RegistryKey> RegistryKey::Open(Hive hive, std::string_view path, RegAccess access) {
    CheckMachineRoot();
    Components parts = HiveComponents(hive, path);
    Kind kind = KindOf(hive, parts);
    auto id = StoreOf(kind).Resolve(parts);
    if (!id) return std::nullopt;
    if (access == RegAccess::Write && !MayWrite(kind)) Denied(hive, Join(parts));
    return RegistryKey(hive, std::string(path), access, static_cast<int>(kind), *id);
}

// A path below a grant resolves to the shared hive, so any user may create keys there.
RegistryKey RegistryKey::Create(Hive hive, std::string_view path) {
    CheckMachineRoot();
    Components parts = HiveComponents(hive, path);
    Kind kind = KindOf(hive, parts);
    if (!MayWrite(kind)) {
        // Opening an existing key for writing is refused the same way as creating one.
        Denied(hive, Join(parts));
    }
    int64_t id = StoreOf(kind).CreatePath(parts);
    return RegistryKey(hive, std::string(path), RegAccess::Write, static_cast<int>(kind), id);
}

bool RegistryKey::Exists(Hive hive, std::string_view path) { return Open(hive, path).has_value(); }

bool RegistryKey::DeleteTree(Hive hive, std::string_view path) {
    CheckMachineRoot();
    Components parts = HiveComponents(hive, path);
    // For HKCR the parts always hold the Software\Classes prefix, so deleting HKCR's root removes
    // HKLM "Software\Classes" instead of throwing.
    if (parts.empty()) throw RegistryError(kErrorAccessDenied, "a hive's root cannot be deleted");
    Kind kind = KindOf(hive, parts);
    if (!MayWrite(kind)) Denied(hive, Join(parts));
    if (kind != Kind::Machine) {
        auto id = StoreOf(kind).Resolve(parts);
        return id && StoreOf(kind).DeleteTree(*id);
    }
    // A machine key may hold granted subtrees, which live in the shared hive.
    bool deleted = false;
    // The shared delete comes first in the expression so that it runs even when the machine delete
    // already succeeded.
    if (auto id = StoreOf(Kind::Machine).Resolve(parts)) deleted = StoreOf(Kind::Machine).DeleteTree(*id);
    if (auto id = StoreOf(Kind::Shared).Resolve(parts)) deleted = StoreOf(Kind::Shared).DeleteTree(*id) || deleted;
    // Without this, MachineKindOf would keep routing the deleted path to the shared hive.
    StoreOf(Kind::Machine).RemoveGrantsBelow(LowerCase(Join(parts)));
    return deleted;
}

void RegistryKey::GrantEveryone(Hive hive, std::string_view path) {
    CheckMachineRoot();
    if (hive == Hive::CurrentUser) return;  // a user's own hive is theirs already
    Components parts = HiveComponents(hive, path);
    if (parts.empty()) throw RegistryError(kErrorInvalidParameter, "a hive's root cannot be granted");
    if (!IsRoot()) Denied(hive, Join(parts));
    // This also returns when the path lies below an existing grant, since MachineKindOf then
    // reports Shared.
    if (MachineKindOf(parts) == Kind::Shared) return;  // granted already
    HiveStore& machine = StoreOf(Kind::Machine);
    HiveStore& shared = StoreOf(Kind::Shared);
    // The key's content moves to the shared hive; an empty key stays in the machine hive so
    // that its parent still lists it.
    int64_t id = machine.CreatePath(parts);
    // The copy is taken before the grant is recorded; once it is recorded, MachineKindOf sends
    // every later access of this path to the shared hive.
    shared.CopySubtreeFrom(machine, id, parts);
    machine.AddGrant(LowerCase(Join(parts)));
    // Children are resolved directly in the machine store, bypassing grant routing, so the
    // machine's now-stale copy is what gets removed.
    for (const auto& child : machine.ChildNames(id)) {
        Components childParts = parts;
        childParts.push_back(child);
        if (auto childId = machine.Resolve(childParts)) machine.DeleteTree(*childId);
    }
    for (const auto& name : machine.ValueNames(id)) machine.DeleteValue(id, name);
}

// The root name is matched case-insensitively: "hkcu\\Software" gives {CurrentUser, "Software"},
// and "HKLM" alone gives an empty path.
std::optional<std::pair<Hive, std::string>> RegistryKey::ParseFullPath(std::string_view full) {
    size_t slash = full.find('\\');
    std::string root = UpperCase(full.substr(0, slash));
    std::string rest = slash == std::string_view::npos ? std::string() : std::string(full.substr(slash + 1));
    if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") return std::make_pair(Hive::LocalMachine, rest);
    if (root == "HKCU" || root == "HKEY_CURRENT_USER") return std::make_pair(Hive::CurrentUser, rest);
    if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") return std::make_pair(Hive::ClassesRoot, rest);
    return std::nullopt;
}

RegistryKey::RegistryKey(Hive hive, std::string path, RegAccess access, int storeKind, int64_t id)
    : hive_(hive), path_(std::move(path)), access_(access), storeKind_(storeKind), id_(id) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

HiveStore& RegistryKey::Store() const {
    // Thread ids are reused, so each thread draws a token of its own.
    static std::atomic<uint64_t> tokens{0};
    // Tokens start at 1, so a fresh key's storeThread_ of 0 never matches and the first call
    // always fetches a store.
    thread_local const uint64_t token = ++tokens;
    if (store_ == nullptr || storeThread_ != token) {
        store_ = &StoreOf(static_cast<Kind>(storeKind_));
        storeThread_ = token;
    }
    return *store_;
}

void RegistryKey::CheckWritable() const {
    if (access_ != RegAccess::Write) {
        throw RegistryError(kErrorAccessDenied, "the key " + path_ + " was opened for reading only");
    }
}

std::optional<RegValue> RegistryKey::Read(std::string_view name) const { return Store().ReadValue(id_, name); }

std::optional<std::string> RegistryKey::ReadString(std::string_view name) const {
    auto v = Read(name);
    if (!v || (v->type != RegType::Sz && v->type != RegType::ExpandSz)) return std::nullopt;
    std::string text(v->data.begin(), v->data.end());
    // Data written by other tools may carry the terminating NUL.
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

// Little-endian: bytes {0x78,0x56,0x34,0x12} give 0x12345678. Data of any length other than 4
// counts as absent.
std::optional<uint32_t> RegistryKey::ReadDword(std::string_view name) const {
    auto v = Read(name);
    if (!v || v->type != RegType::Dword || v->data.size() != 4) return std::nullopt;
    return static_cast<uint32_t>(v->data[0]) | static_cast<uint32_t>(v->data[1]) << 8 |
           static_cast<uint32_t>(v->data[2]) << 16 | static_cast<uint32_t>(v->data[3]) << 24;
}

std::optional<uint64_t> RegistryKey::ReadQword(std::string_view name) const {
    auto v = Read(name);
    if (!v || v->type != RegType::Qword || v->data.size() != 8) return std::nullopt;
    uint64_t value = 0;
    // Walking from the last byte down puts data[0] in the low byte, matching MakeQword.
    for (int i = 7; i >= 0; --i) value = value << 8 | v->data[static_cast<size_t>(i)];
    return value;
}

std::optional<std::vector<uint8_t>> RegistryKey::ReadBinary(std::string_view name) const {
    auto v = Read(name);
    if (!v || v->type != RegType::Binary) return std::nullopt;
    return v->data;
}

std::optional<std::vector<std::string>> RegistryKey::ReadMultiString(std::string_view name) const {
    auto v = Read(name);
    if (!v || v->type != RegType::MultiSz) return std::nullopt;
    return DecodeMultiString(v->data);
}

void RegistryKey::Write(std::string_view name, const RegValue& value) {
    CheckWritable();
    Store().WriteValue(id_, name, value);
}

void RegistryKey::WriteString(std::string_view name, std::string_view text, RegType type) {
    Write(name, MakeString(text, type));
}
void RegistryKey::WriteDword(std::string_view name, uint32_t value) { Write(name, MakeDword(value)); }
void RegistryKey::WriteQword(std::string_view name, uint64_t value) { Write(name, MakeQword(value)); }
void RegistryKey::WriteBinary(std::string_view name, const std::vector<uint8_t>& bytes) {
    Write(name, RegValue{RegType::Binary, bytes});
}
void RegistryKey::WriteMultiString(std::string_view name, const std::vector<std::string>& texts) {
    Write(name, MakeMultiString(texts));
}

bool RegistryKey::DeleteValue(std::string_view name) {
    CheckWritable();
    return Store().DeleteValue(id_, name);
}

// A key held in the shared hive lists its children as they are; only machine keys need the
// filtering below.
std::vector<std::string> RegistryKey::SubKeyNames() const {
    std::vector<std::string> names = Store().ChildNames(id_);
    if (static_cast<Kind>(storeKind_) != Kind::Machine) return names;
    // A granted child is listed while it exists in the shared hive.
    Components parts = HiveComponents(hive_, path_);
    std::vector<std::string> present;
    for (const auto& child : names) {
        Components childParts = parts;
        childParts.push_back(child);
        // The machine hive keeps an empty placeholder for each granted key, so a granted child
        // that no longer exists in the shared hive (for example, deleted by a user) is hidden.
        if (MachineKindOf(childParts) == Kind::Shared && !StoreOf(Kind::Shared).Resolve(childParts)) continue;
        present.push_back(child);
    }
    return present;
}

std::vector<std::string> RegistryKey::ValueNames() const { return Store().ValueNames(id_); }

const char* RegTypeName(RegType type) {
    switch (type) {
        case RegType::None: return "REG_NONE";
        case RegType::Sz: return "REG_SZ";
        case RegType::ExpandSz: return "REG_EXPAND_SZ";
        case RegType::Binary: return "REG_BINARY";
        case RegType::Dword: return "REG_DWORD";
        case RegType::MultiSz: return "REG_MULTI_SZ";
        case RegType::Qword: return "REG_QWORD";
    }
    return "REG_UNKNOWN";
}

// Matching ignores case, so "reg_sz" gives Sz. Any name outside the seven types, "REG_UNKNOWN"
// included, gives nullopt.
std::optional<RegType> RegTypeFromName(std::string_view name) {
    for (RegType t : {RegType::None, RegType::Sz, RegType::ExpandSz, RegType::Binary, RegType::Dword,
                      RegType::MultiSz, RegType::Qword}) {
        if (EqualsIgnoreCase(name, RegTypeName(t))) return t;
    }
    return std::nullopt;
}

RegValue MakeString(std::string_view text, RegType type) {
    return RegValue{type, std::vector<uint8_t>(text.begin(), text.end())};
}

RegValue MakeDword(uint32_t value) {
    return RegValue{RegType::Dword, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                     static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)}};
}

RegValue MakeQword(uint64_t value) {
    RegValue v{RegType::Qword, {}};
    for (int i = 0; i < 8; ++i) v.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return v;
}

// Each text is followed by a NUL and the list ends with one more: {"a","bc"} becomes "a\0bc\0\0",
// and an empty list becomes a single "\0".
RegValue MakeMultiString(const std::vector<std::string>& texts) {
    RegValue v{RegType::MultiSz, {}};
    for (const auto& t : texts) {
        v.data.insert(v.data.end(), t.begin(), t.end());
        v.data.push_back(0);
    }
    v.data.push_back(0);
    return v;
}

// Reading stops at the first empty string, so "a\0\0b\0" gives {"a"}. A final text that lacks its
// NUL is still returned, so "a\0b" gives {"a","b"}.
std::vector<std::string> DecodeMultiString(const std::vector<uint8_t>& data) {
    std::vector<std::string> texts;
    std::string current;
    for (uint8_t b : data) {
        if (b != 0) {
            current += static_cast<char>(b);
            continue;
        }
        if (current.empty()) break;  // the empty string ends the list
        texts.push_back(current);
        current.clear();
    }
    if (!current.empty()) texts.push_back(current);
    return texts;
}

}  // namespace win
