// nvadm reg: query, add and delete registry values and keys.
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/registry/registry.h"
#include "tools/nvadm/commands.h"

namespace nvadm {
namespace {

// Writes two lowercase hex digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff", and
// empty data gives an empty string.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Reverses Hex and accepts either case. An odd length or a non-hex character throws
// invalid_argument, which RunReg turns into exit status 2.
std::vector<uint8_t> Unhex(const std::string& text) {
    if (text.size() % 2 != 0) throw std::invalid_argument("binary data must have an even number of hex digits");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto digit = [&](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            throw std::invalid_argument("binary data must be hex digits: " + text);
        };
        // For example, "7F" gives 7*16 + 15 = 127.
        bytes.push_back(static_cast<uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    }
    return bytes;
}

// Multi-string items are written and shown separated by the two characters \0.
std::vector<std::string> SplitMulti(const std::string& text) {
    // Here "\0" means a backslash followed by a zero character. "a\0b" gives "a" and "b", an empty
    // input gives one empty item, and a trailing separator gives a trailing empty item.
    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        size_t pos = text.find("\\0", start);
        items.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + 2;
    }
    return items;
}

std::string Show(const win::RegValue& v) {
    switch (v.type) {
        case win::RegType::Sz:
        case win::RegType::ExpandSz: {
            std::string text(v.data.begin(), v.data.end());
            // The string is cut at the first NUL, which drops the terminator and anything after
            // it.
            if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
            return text;
        }
        case win::RegType::Dword:
            if (v.data.size() == 4) {
                // Reads the bytes as little-endian, so 01 00 00 00 shows as 1. The cast of the top
                // byte keeps the shift by 24 out of int's sign bit.
                return std::to_string(v.data[0] | v.data[1] << 8 | v.data[2] << 16 |
                                      static_cast<uint32_t>(v.data[3]) << 24);
            }
            break;
        case win::RegType::Qword:
            if (v.data.size() == 8) {
                uint64_t q = 0;
                // Builds the value from the last byte down, so this is little-endian as well.
                for (int i = 7; i >= 0; --i) q = q << 8 | v.data[static_cast<size_t>(i)];
                return std::to_string(q);
            }
            break;
        case win::RegType::MultiSz: {
            std::string out;
            // Items are joined by backslash-zero, the same form that SplitMulti reads back for
            // add.
            for (const auto& item : win::DecodeMultiString(v.data)) out += (out.empty() ? "" : "\\0") + item;
            return out;
        }
        default: break;
    }
    // Any other type, and Dword or Qword data of the wrong size, is shown as hex.
    return Hex(v.data);
}

// A decimal or 0x-hexadecimal number no larger than `max`.
uint64_t Number(const std::string& text, uint64_t max) {
    size_t used = 0;
    uint64_t value = 0;
    try {
        // Base 0 accepts decimal, 0x hex, and also a leading 0 as octal, so "010" gives 8.
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    // The '-' test is needed because stoull accepts a minus sign and wraps the value. Checking
    // used against the size rejects trailing text such as "12abc".
    if (used == 0 || used != text.size() || text[0] == '-' || value > max) {
        throw std::invalid_argument("not a number for this type: " + text);
    }
    return value;
}

std::pair<win::Hive, std::string> ParseKey(const std::string& key) {
    auto parsed = win::RegistryKey::ParseFullPath(key);
    if (!parsed) throw std::invalid_argument("unknown registry root in " + key + " (use HKLM, HKCU or HKCR)");
    return *parsed;
}

int Query(const Args& args) {
    auto [hive, path] = ParseKey(args[1]);
    auto key = win::RegistryKey::Open(hive, path);
    if (!key) return Fail("key not found: " + args[1]);
    // Returns false when the value cannot be read. When every value is listed, such values are
    // skipped silently.
    auto print = [&](const std::string& name) {
        auto v = key->Read(name);
        if (!v) return false;
        std::printf("%s\t%s\t%s\n", name.c_str(), win::RegTypeName(v->type), Show(*v).c_str());
        return true;
    };
    if (args.size() == 3) {
        return print(args[2]) ? 0 : Fail("value not found: " + args[2]);
    }
    for (const auto& name : key->ValueNames()) print(name);
    return 0;
}

int Add(const Args& args) {
    auto [hive, path] = ParseKey(args[1]);
    auto type = win::RegTypeFromName(args[3]);
    if (!type) return Fail("unknown value type " + args[3], 2);
    const std::string& data = args[4];
    win::RegValue value;
    switch (*type) {
        // Number enforces the limit before the cast, so the value is never truncated.
        case win::RegType::Dword: value = win::MakeDword(static_cast<uint32_t>(Number(data, 0xFFFFFFFFull))); break;
        case win::RegType::Qword: value = win::MakeQword(Number(data, ~0ull)); break;
        case win::RegType::Binary:
        // None and Binary data are given as hex digits.
        case win::RegType::None: value = {*type, Unhex(data)}; break;
        case win::RegType::MultiSz: value = win::MakeMultiString(SplitMulti(data)); break;
        // The remaining types, such as Sz and ExpandSz, are stored as strings tagged with their
        // type.
        default: value = win::MakeString(data, *type); break;
    }
    // Create opens the key or makes it, so add also works for a key that does not exist yet.
    win::RegistryKey::Create(hive, path).Write(args[2], value);
    return 0;
}

int Delete(const Args& args) {
    auto [hive, path] = ParseKey(args[1]);
    if (args.size() == 2) {
        // Without a value name, the key is deleted together with its subkeys.
        return win::RegistryKey::DeleteTree(hive, path) ? 0 : Fail("key not found: " + args[1]);
    }
    // Write access is needed to delete a value. A missing key and a missing value are both
    // reported as "value not found".
    auto key = win::RegistryKey::Open(hive, path, win::RegAccess::Write);
    if (!key || !key->DeleteValue(args[2])) return Fail("value not found: " + args[2]);
    return 0;
}

int RunReg(const Args& args) {
    try {
        // Argument counts are checked here, so Query, Add and Delete can index args[1] to args[4]
        // without their own checks.
        if (args.size() >= 2 && args.size() <= 3 && args[0] == "query") return Query(args);
        if (args.size() == 5 && args[0] == "add") return Add(args);
        if (args.size() >= 2 && args.size() <= 3 && args[0] == "delete") return Delete(args);
    } catch (const win::RegistryError& e) {
        // Registry failures exit with Fail's default status and show the error code;
        // invalid_argument from the parsers exits with 2.
        return Fail(std::string(e.what()) + " (error " + std::to_string(e.code()) + ")");
    } catch (const std::invalid_argument& e) {
        return Fail(e.what(), 2);
    }
    return Fail("usage: nvadm reg query KEY [VALUE] | add KEY VALUE TYPE DATA | delete KEY [VALUE]", 2);
}

Registration reg{"reg", RunReg, "reg query KEY [VALUE] | add KEY VALUE TYPE DATA | delete KEY [VALUE]"};

}  // namespace
}  // namespace nvadm
