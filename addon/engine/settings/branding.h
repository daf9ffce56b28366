// Branding: five brand strings taken once, at module load, from HKLM "Software\TvToolbar\"
// or the add-on's CONFIG text, and put into the texts the add-on shows (ApplyBranding).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace mrg {

class IResourceSource;

struct BrandStrings {
    std::string brand;      // "Tarvex"
    std::string longBrand;  // the maker's web-site name
    std::string code;       // "TARVEX"
    std::string domain;     // the maker's web host
    std::string folder;     // the brand unless set
};

// The built-in values (folder empty: it follows the brand).
BrandStrings BuiltInBranding();
inline constexpr size_t kMaxBrandLength = 255;
// What the registry holds for a value that is absent.
inline constexpr std::string_view kBrandAbsent = "#$%";

// For each value BRAND, BRAND_LONG, BRAND_CODE, BRAND_DOMAIN, BRAND_FOLDER of HKLM
// "Software\TvToolbar\": absent -> built-in value, written there, and taken from CONFIG;
// empty -> built-in value; otherwise the value (cut at 255 characters). Values taken from
// CONFIG (all five with forceFromResource) use the resource's line, the built-in value when
// the line is empty or missing, and are written back (not the folder). Registry failures are
// ignored. The result replaces the module's brand strings and is returned.
BrandStrings LoadBranding(bool forceFromResource, const IResourceSource& resources);

// The module's brand strings (the built-in ones until LoadBranding ran).
std::shared_ptr<const BrandStrings> Branding();

// "%BRAND_LONG", "%BRAND_DOMAIN", "%BRAND_CODE" and "%BRAND" (ASCII case ignored, every
// occurrence) replaced by long brand, domain, code and brand. The longer names are tried
// first at each place; replaced text is not looked at again, so a brand string that holds a
// placeholder stays as it is.
std::string ApplyBranding(std::string_view text, const BrandStrings& brand);
std::string ApplyBranding(std::string_view text);

}  // namespace mrg
