/*
 * Turns a kernel object name into the folder and file that back it. LocateObject strips a leading
 * "Global\", "Local\" or "Session\<n>\" (case is ignored), then escapes what is left with
 * EscapeObjectName and checks its length. It then picks the global folder or a session folder: n
 * when given, otherwise the caller's session. ObjectPath joins the two into one path, and bad
 * names surface as std::system_error from LocateObject.
 */
#include "platform/kernel/names.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

#include "platform/kernel/kernel_objects.h"
#include "platform/root/machine_root.h"

namespace win {
namespace detail {
namespace {

// The limit is checked against the escaped name, so each escaped byte counts three: 100 slashes
// become 300 characters and are refused.
constexpr size_t kMaxFileName = 255;  // NAME_MAX

// Folds only ASCII A-Z, and any other byte must match exactly.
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

// "Session\<n>\": the digits and the backslash after them; nothing when the name does not
// begin so.
std::optional<uint32_t> SessionPrefix(std::string_view& rest) {
    if (!StartsWithNoCase(rest, "Session\\")) return std::nullopt;
    // 8 is the length of "Session\".
    std::string_view after = rest.substr(8);
    const size_t slash = after.find('\\');
    // The session number must have one to nine digits and end in a backslash. "Session\12\Foo"
    // gives 12 and leaves "Foo", while "Session\5" gives nothing.
    if (slash == 0 || slash == std::string_view::npos || slash > 9) return std::nullopt;
    uint64_t session = 0;
    for (char c : after.substr(0, slash)) {
        if (c < '0' || c > '9') return std::nullopt;
        session = session * 10 + static_cast<uint64_t>(c - '0');
    }
    if (session > UINT32_MAX) return std::nullopt;
    // rest moves on only when the match succeeds. After a failure the whole name, "Session\ab\X"
    // say, becomes one escaped file in the caller's session.
    rest = after.substr(slash + 1);
    return static_cast<uint32_t>(session);
}

}  // namespace

ObjectLocation LocateObject(std::string_view name) {
    ObjectLocation where;
    std::string_view rest = name;
    std::optional<uint32_t> session;
    if (StartsWithNoCase(rest, "Global\\")) {
        where.global = true;
        rest.remove_prefix(7);
    } else if (StartsWithNoCase(rest, "Local\\")) {
        rest.remove_prefix(6);
    } else {
        session = SessionPrefix(rest);
    }
    // Hit by "Global\" or "Local\" with nothing after them.
    if (rest.empty()) {
        throw std::system_error(EINVAL, std::generic_category(),
                                "object name \"" + std::string(name) + "\" is empty");
    }
    where.file = EscapeObjectName(rest);
    if (where.file.size() > kMaxFileName) {
        throw std::system_error(ENAMETOOLONG, std::generic_category(),
                                "object name \"" + std::string(name) + "\"");
    }
    where.dir = where.global ? GlobalObjectsDir() : SessionObjectsDir(session.value_or(CurrentSessionId()));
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
            // Writes the high nibble first, then the low one.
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
