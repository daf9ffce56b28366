// The walks of a result page that run inside the page, one call each: finding every result of
// an engine's layout with the place its shield goes, and inserting the rated shields.
#pragma once

#include <string>

#include "addon/browser/marker/result_pages.h"

namespace mrg {

// function(rows): rows[0][0] is a token. Returns one row per result, [how, where, text]:
// how the target is read from the text ("link", "shown", "ad" or "organic"), and where
// (insertAdjacentHTML) its shield goes. A result that threw gives ["error", message]. The
// places are kept in the world under the token for InsertMarkersFunction.
std::string FindResultsFunction(SearchEngine engine);

// function(rows): rows[0][0] is the token of a walk, each further row [index, where, html]
// of one of its results. A result is skipped when the element whose HTML showed it unmarked
// (its guard) now holds a marker, as a page is marked once. Returns [index] per inserted
// shield, [index, message] per failed one.
const std::string& InsertMarkersFunction();

}  // namespace mrg
