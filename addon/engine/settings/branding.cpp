/*
 * Builds the five brand strings from the machine registry key, falling back to built-in values or
 * the CONFIG resource text, and publishes the result as a shared, immutable snapshot. LoadBranding
 * reads every slot first. It opens CONFIG only if some value was absent or a reload is forced, and
 * it writes the chosen values back to the registry. Branding hands out the current snapshot under
 * a lock and creates the built-in one on first use. ApplyBranding puts a snapshot's strings into
 * text in place of the placeholders.
 */
#include "addon/engine/settings/branding.h"

#include <mutex>

#include "addon/engine/base/engine_log.h"
#include "addon/engine/base/engine_resources.h"
#include "platform/registry/registry.h"
#include "platform/toolbar/config_text.h"

namespace mrg {
namespace {

// g_brand is replaced as a whole and never changed in place, so a caller still holding the old
// shared_ptr keeps a consistent set while LoadBranding swaps in a new one.
std::mutex g_brandLock;  // guards g_brand
std::shared_ptr<const BrandStrings> g_brand;

const char kToolbarKey[] = "Software\\TvToolbar\\";

std::string Trim(std::string s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// At most 255 characters, never cutting a UTF-8 sequence.
std::string Cut(std::string s) {
    // chars counts characters and i counts bytes. The limit is checked before each step, so the
    // cut always falls on a sequence boundary. For example, 300 ASCII bytes stop at i = 255.
    size_t chars = 0, i = 0;
    while (i < s.size()) {
        if (chars == kMaxBrandLength) return s.substr(0, i);
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 110xxxxx means two bytes, 1110xxxx three and 11110xxx
        // four. Any other byte, including a stray continuation byte, counts as one character of
        // one byte.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i += len;
        ++chars;
    }
    return s;
}

std::string ReadBrandValue(const char* name) {
    try {
        auto key = win::RegistryKey::Open(win::Hive::LocalMachine, kToolbarKey);
        // A missing key is treated like a missing value, so the caller takes the built-in value
        // and the CONFIG path.
        if (!key) return std::string(kBrandAbsent);
        // Only a present value is trimmed; the absent marker is returned unchanged so LoadBranding
        // can compare against it.
        return Trim(key->ReadString(name).value_or(std::string(kBrandAbsent)));
    } catch (const std::exception& e) {
        LogWarning(std::string("LoadBranding cannot read ") + name + ": " + e.what());
        return std::string(kBrandAbsent);
    }
}

void WriteBrandValue(const char* name, const std::string& value) {
    try {
        win::RegistryKey::Create(win::Hive::LocalMachine, kToolbarKey).WriteString(name, value);
    } catch (const std::exception&) {
        // Only an administrator's process may write the machine hive; the value then stays
        // for this module only.
    }
}

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
    // Callers only pass at < text.size(), so the subtraction cannot wrap. Fewer remaining bytes
    // than the word has means no match.
    if (text.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char a = text[at + i];
        // Only the text side is upper-cased, so word must be given in upper case, as all four
        // placeholders are.
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (a != word[i]) return false;
    }
    return true;
}

}  // namespace

BrandStrings BuiltInBranding() { return {"Tarvex", "Tarvex Software", "TARVEX", "www.tarvex.example", ""}; }

BrandStrings LoadBranding(bool forceFromResource, const IResourceSource& resources) {
    const BrandStrings builtIn = BuiltInBranding();
    BrandStrings b;
    struct Slot {
        const char* name;
        std::string BrandStrings::*field;
        bool written;  // goes back to the registry when taken from CONFIG
    } slots[] = {
        {"BRAND", &BrandStrings::brand, true},         {"BRAND_LONG", &BrandStrings::longBrand, true},
        {"BRAND_CODE", &BrandStrings::code, true},     {"BRAND_DOMAIN", &BrandStrings::domain, true},
        {"BRAND_FOLDER", &BrandStrings::folder, false},
    };
    // Marks the slots that the second pass takes from CONFIG: the absent ones, or all five when
    // forced.
    bool fromResource[5] = {};
    bool any = forceFromResource;
    for (size_t i = 0; i < 5; ++i) {
        std::string value = ReadBrandValue(slots[i].name);
        // The built-in value is written at once, so the key holds something even if CONFIG yields
        // nothing. For the folder the built-in value is empty, and that empty string is what stays
        // stored.
        if (value == kBrandAbsent) {
            b.*slots[i].field = builtIn.*slots[i].field;
            WriteBrandValue(slots[i].name, b.*slots[i].field);
            fromResource[i] = true;
            any = true;
        } else if (value.empty()) {
            b.*slots[i].field = builtIn.*slots[i].field;
        } else {
            b.*slots[i].field = Cut(value);
        }
        if (forceFromResource) fromResource[i] = true;
    }
    // CONFIG is read only when needed. For example, if only BRAND is absent, only BRAND is
    // replaced from CONFIG and the other four keep their registry values.
    if (any) {
        std::string config = resources.FindRcData("CONFIG").value_or("");
        if (config.empty()) LogWarning("LoadBranding no CONFIG resource");
        for (size_t i = 0; i < 5; ++i) {
            if (!fromResource[i]) continue;
            std::string value = Cut(win::ConfigTextValue(config, slots[i].name).value_or(""));
            // An empty or missing CONFIG line falls back to the built-in value. The result is
            // written back for every slot except the folder.
            b.*slots[i].field = value.empty() ? builtIn.*slots[i].field : value;
            if (slots[i].written) WriteBrandValue(slots[i].name, b.*slots[i].field);
        }
    }
    // The folder follows the brand whenever neither the registry nor CONFIG gave one, because its
    // built-in value is empty.
    if (b.folder.empty()) b.folder = b.brand;
    if (b.folder.empty()) b.folder = "Tarvex";
    {
        std::lock_guard<std::mutex> hold(g_brandLock);
        // The new snapshot becomes visible to Branding callers only here, after every slot is
        // settled.
        g_brand = std::make_shared<const BrandStrings>(b);
    }
    return b;
}

std::shared_ptr<const BrandStrings> Branding() {
    std::lock_guard<std::mutex> hold(g_brandLock);
    // Before any LoadBranding, this builds the built-in set with folder set to brand, the same
    // rule LoadBranding applies.
    if (!g_brand) {
        BrandStrings b = BuiltInBranding();
        b.folder = b.brand;
        g_brand = std::make_shared<const BrandStrings>(std::move(b));
    }
    return g_brand;
}

std::string ApplyBranding(std::string_view text, const BrandStrings& brand) {
    // The order matters: "%BRAND" is a prefix of the other three, so it must be tried last.
    // Otherwise "%BRAND_CODE" would become the brand followed by "_CODE".
    const std::pair<std::string_view, const std::string*> names[] = {
        {"%BRAND_LONG", &brand.longBrand},
        {"%BRAND_DOMAIN", &brand.domain},
        {"%BRAND_CODE", &brand.code},
        {"%BRAND", &brand.brand},
    };
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (text[i] == '%') {
            for (const auto& [name, value] : names) {
                if (StartsWithNoCase(text, i, name)) {
                    // The value is appended and i skips past the placeholder, so inserted text is
                    // never scanned for placeholders.
                    out += *value;
                    i += name.size();
                    replaced = true;
                    break;
                }
            }
        }
        // A '%' that starts no placeholder is copied as it is, as in "100%" or "%BRAN".
        if (!replaced) out += text[i++];
    }
    return out;
}

std::string ApplyBranding(std::string_view text) { return ApplyBranding(text, *Branding()); }

}  // namespace mrg
