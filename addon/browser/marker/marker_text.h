// The texts of page marking: the marker element, the shields, and the target address taken
// from a result's link or displayed text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mrg {

struct Shield {
    std::string_view resource;  // an HTML resource of the plug-in ("GREEN_SHIELD")
    int width = 14;
};

// The shield of a rating: the wide blocked shield when the user chose never to go there,
// else by colour (0 Gray, 1 Green, 2 Yellow, 3 Red).
Shield ShieldFor(uint8_t colour, bool goThere);

// "+" is a blank, "%XX" that byte; a "%" without two hex digits after it stays, and
// decoding stops at a "%" with fewer than two characters after it.
std::string UrlDecode(std::string_view text);

// The IMG element inserted beside a result, as HTML text; the target is percent-encoded
// (PercentEncode of the rating client).
std::string MarkerHtml(std::string_view target, const Shield& shield, std::string_view pluginName = "BKMRG");

// The target of a result whose address is read from its displayed text ("Title - host.com"):
// empty when the text holds no "."; "http://" in front unless it holds "http".
std::string TargetFromDisplayedText(std::string_view text);
// The same for a link's address: empty stays empty; "http://" in front unless it holds "http".
std::string TargetFromLink(std::string_view address);

}  // namespace mrg
