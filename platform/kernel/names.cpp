#include "platform/kernel/names.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/kernel/kernel_objects.h"
#include "platform/root/machine_root.h"

namespace win {
namespace detail {
namespace {

constexpr size_t kMaxFileName = 255;  // NAME_MAX

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

ObjectLocation LocateObject(std::string_view name) {
    ObjectLocation where;
    std::string_view rest = name;
    if (StartsWithNoCase(rest, "Global\\")) {
        where.global = true;
        rest.remove_prefix(7);
    } else if (StartsWithNoCase(rest, "Local\\")) {
        rest.remove_prefix(6);
    }
    if (rest.empty()) {
        throw std::system_error(EINVAL, std::generic_category(),
                                "object name \"" + std::string(name) + "\" is empty");
    }
    where.file = EscapeObjectName(rest);
    if (where.file.size() > kMaxFileName) {
        throw std::system_error(ENAMETOOLONG, std::generic_category(),
                                "object name \"" + std::string(name) + "\"");
    }
    where.dir = where.global ? GlobalObjectsDir() : SessionObjectsDir(CurrentSessionId());
    return where;
}

}  // namespace detail

std::string EscapeObjectName(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool safe =
            c >= 0x20 && c != 0x7F && c != '/' && c != '\\' && c != '%' && !(i == 0 && c == '.');
        if (safe) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::filesystem::path ObjectPath(std::string_view name) {
    detail::ObjectLocation where = detail::LocateObject(name);
    return where.dir / where.file;
}

}  // namespace win
