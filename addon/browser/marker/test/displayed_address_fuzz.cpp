// Result texts and links from any page: the target extraction and the marker element.
#include <cstddef>
#include <cstdint>
#include <string>

#include "addon/browser/marker/marker_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string target = mrg::TargetFromDisplayedText(text);
    const std::string html = mrg::MarkerHtml(target, mrg::ShieldFor(static_cast<uint8_t>(size % 5), size % 7 != 0));
    // The target never breaks out of its attribute.
    if (html.find('"', html.find("targeturl=\"") + 11) != html.find("\" src=")) __builtin_trap();
    mrg::UrlDecode(text);
    mrg::TargetFromLink(text);
    return 0;
}
