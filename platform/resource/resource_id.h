// Resource names and types as the product spells them: a number (RT_RCDATA, 1) or a name
// ("BIN_DRV", "TYPELIB"). Names compare without regard to ASCII letter case and are kept
// upper-cased, as resource compilers store them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace win {

// The numbered resource types our programs use.
inline constexpr uint16_t RT_BITMAP = 2;
inline constexpr uint16_t RT_ICON = 3;
inline constexpr uint16_t RT_STRING = 6;
inline constexpr uint16_t RT_RCDATA = 10;
inline constexpr uint16_t RT_VERSION = 16;
inline constexpr uint16_t RT_HTML = 23;
inline constexpr uint16_t RT_MANIFEST = 24;
// The name of the version-information resource within RT_VERSION.
inline constexpr uint16_t VS_VERSION_INFO = 1;

class ResourceId {
public:
    ResourceId() = default;
    // A number (MAKEINTRESOURCE).
    ResourceId(uint16_t number) : number_(number), isNumber_(true) {}  // NOLINT: implicit on purpose
    // A name; "#123" stands for the number 123, as FindResource reads it.
    ResourceId(std::string_view name);  // NOLINT: implicit on purpose
    ResourceId(const char* name) : ResourceId(std::string_view(name)) {}  // NOLINT
    ResourceId(const std::string& name) : ResourceId(std::string_view(name)) {}  // NOLINT

    // The spelling of a resource compiler script: a known type word (RCDATA, HTML, BITMAP,
    // VERSION, ...) or decimal digits give a number, anything else a name.
    static ResourceId FromScript(std::string_view text);

    bool IsNumber() const { return isNumber_; }
    uint16_t Number() const { return number_; }
    const std::string& Name() const { return name_; }  // upper-cased; empty for numbers
    std::string ToString() const;                       // "#10" or the name

    bool operator==(const ResourceId& other) const {
        return isNumber_ == other.isNumber_ && number_ == other.number_ && name_ == other.name_;
    }

private:
    uint16_t number_ = 0;
    bool isNumber_ = false;
    std::string name_;
};

}  // namespace win
