// Shortening texts to a width, never inside a UTF-8 character: the row
// label's rule, fitText's rule and the front shortening of text values.
// `measure` gives the drawn width of a text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace rt::gfx {

using Measure = std::function<float(std::string_view)>;

// The label whole when `available` ≤ 0 or it fits; otherwise cut at the end
// until it fits with "...", trailing commas and spaces dropped, then "...".
std::string shortenLabel(std::string_view label, float available, const Measure& measure);
// The text whole when it fits; otherwise cut at the end until it fits with
// "..." (commas and spaces kept), then "..."; just "..." when nothing fits.
std::string fitTextWith(std::string_view text, float maxWidth, const Measure& measure);
// The text whole when it fits; otherwise "..." and the shortest tail that
// fits after it (or the last character alone), so the end stays visible.
std::string shortenFront(std::string_view text, float maxWidth, const Measure& measure);

}  // namespace rt::gfx
