// The registry: hives HKLM, HKCU (one per user) and HKCR, keys with case-insensitive names,
// typed values. Each hive is a SQLite file below the machine root's registry/ folder:
//   HKLM.hive                the machine hive: root's alone (root reads and writes it)
//   HKLM-published.hive      its copy as of root's last change, which every other user reads
//   shared/HKLM-shared.hive  the subtrees of HKLM granted to Everyone (GrantEveryone): any user
//                            writes; shared/ is sticky and the hive root's own
//   users/<uid>/HKCU.hive    one user's HKCU, in a folder owned by that user
// HKCR is HKLM "Software\Classes".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace win {

enum class Hive : uint8_t { LocalMachine, CurrentUser, ClassesRoot };

enum class RegType : uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    MultiSz = 7,
    Qword = 11,
};

// Windows error codes the registry reports.
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorAccessDenied = 5;
inline constexpr long kErrorInvalidParameter = 87;
inline constexpr long kErrorBadPathname = 161;
inline constexpr long kErrorRegistryCorrupt = 1015;
inline constexpr long kErrorRegistryIoFailed = 1016;
inline constexpr long kErrorKeyDeleted = 1018;

class RegistryError : public std::runtime_error {
public:
    RegistryError(long code, const std::string& message) : std::runtime_error(message), code_(code) {}
    long code() const { return code_; }

private:
    long code_;
};

struct RegValue {
    RegType type = RegType::None;
    std::vector<uint8_t> data;  // REG_SZ: UTF-8 without NUL; DWORD/QWORD: little-endian
};

enum class RegAccess { Read, Write };

class HiveStore;

class RegistryKey {
public:
    // The key, or nullopt when it does not exist. Write access to a hive the caller may not
    // write throws RegistryError(kErrorAccessDenied); a damaged hive throws
    // RegistryError(kErrorRegistryCorrupt).
    static std::optional<RegistryKey> Open(Hive hive, std::string_view path,
                                           RegAccess access = RegAccess::Read);
    // Opens the key for writing, creating it and its missing parents.
    static RegistryKey Create(Hive hive, std::string_view path);
    static bool Exists(Hive hive, std::string_view path);
    // Deletes the key with everything below it; false when it did not exist.
    static bool DeleteTree(Hive hive, std::string_view path);
    // Grants Everyone full access to the key and its subtree, which may then be written by
    // any user. Only root may grant; the key is created when missing.
    static void GrantEveryone(Hive hive, std::string_view path);
    // Splits "HKLM\Software\X" (also HKEY_LOCAL_MACHINE, HKCU, HKEY_CURRENT_USER, HKCR,
    // HKEY_CLASSES_ROOT) into hive and path; nullopt for an unknown root.
    static std::optional<std::pair<Hive, std::string>> ParseFullPath(std::string_view full);

    RegistryKey(RegistryKey&&) noexcept;
    RegistryKey& operator=(RegistryKey&&) noexcept;
    ~RegistryKey();

    std::optional<RegValue> Read(std::string_view name) const;
    // Typed reads: a value of another type counts as absent.
    std::optional<std::string> ReadString(std::string_view name) const;  // REG_SZ, REG_EXPAND_SZ
    std::optional<uint32_t> ReadDword(std::string_view name) const;
    std::optional<uint64_t> ReadQword(std::string_view name) const;
    std::optional<std::vector<uint8_t>> ReadBinary(std::string_view name) const;
    std::optional<std::vector<std::string>> ReadMultiString(std::string_view name) const;

    void Write(std::string_view name, const RegValue& value);
    void WriteString(std::string_view name, std::string_view text, RegType type = RegType::Sz);
    void WriteDword(std::string_view name, uint32_t value);
    void WriteQword(std::string_view name, uint64_t value);
    void WriteBinary(std::string_view name, const std::vector<uint8_t>& bytes);
    void WriteMultiString(std::string_view name, const std::vector<std::string>& texts);
    // False when the value did not exist.
    bool DeleteValue(std::string_view name);

    std::vector<std::string> SubKeyNames() const;
    std::vector<std::string> ValueNames() const;

    Hive hive() const { return hive_; }
    const std::string& path() const { return path_; }

private:
    RegistryKey(Hive hive, std::string path, RegAccess access, int storeKind, int64_t id);
    HiveStore& Store() const;
    void CheckWritable() const;

    Hive hive_;
    std::string path_;  // hive-relative, components joined by '\', as given
    RegAccess access_;
    int storeKind_;     // which hive file holds the key (HiveStore::Kind)
    int64_t id_;        // the key's id in that file
    // The connection of the thread that used the key last (connections are per thread).
    mutable HiveStore* store_ = nullptr;
    mutable uint64_t storeThread_ = 0;  // a token that no other thread ever has
};

const char* RegTypeName(RegType type);                       // "REG_SZ", ...
std::optional<RegType> RegTypeFromName(std::string_view name);

// Encoders and decoders of value data.
RegValue MakeString(std::string_view text, RegType type = RegType::Sz);
RegValue MakeDword(uint32_t value);
RegValue MakeQword(uint64_t value);
RegValue MakeMultiString(const std::vector<std::string>& texts);
std::vector<std::string> DecodeMultiString(const std::vector<uint8_t>& data);

}  // namespace win
