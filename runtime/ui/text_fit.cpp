/*
 * Cuts a text to a width by taking whole UTF-8 characters from one end and putting three dots
 * there, with the caller's measure deciding what fits. Continuation bytes go together with their
 * lead byte, so a cut leaves no half character. Two functions cut the end and one the front; a
 * text that already fits comes back unchanged.
 */
#include "runtime/ui/text_fit.h"

namespace rt::gfx {
namespace {

constexpr std::string_view kDots = "...";

bool continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool leadByte(char c)
{
    return static_cast<unsigned char>(c) >= 0xC0;
}

}  // namespace

std::string shortenLabel(std::string_view label, float available, const Measure& measure)
{
    if (available <= 0 || measure(label) <= available)
        return std::string(label);
    std::string copy(label);
    const float dots = measure(kDots);
    while (!copy.empty() && measure(copy) + dots > available) {
        char removed;
        do {
            removed = copy.back();
            copy.pop_back();
        } while (continuation(removed) && !copy.empty());
    }
    // A label "Red, Blue" cut back to "Red, " ends as "Red...".
    while (!copy.empty() && (copy.back() == ',' || copy.back() == ' '))
        copy.pop_back();
    return copy + std::string(kDots);
}

std::string fitTextWith(std::string_view text, float maxWidth, const Measure& measure)
{
    if (measure(text) <= maxWidth)
        return std::string(text);
    std::string copy(text);
    while (!copy.empty() && measure(copy + std::string(kDots)) > maxWidth) {
        copy.pop_back();
        while (!copy.empty() && continuation(copy.back()))
            copy.pop_back();
        if (!copy.empty() && leadByte(copy.back()))
            copy.pop_back();
    }
    return copy + std::string(kDots);
}

std::string shortenFront(std::string_view text, float maxWidth, const Measure& measure)
{
    if (measure(text) <= maxWidth || text.empty())
        return std::string(text);
    size_t last = 0;
    // Starts are tried from the left, so the first that fits keeps the longest tail. If none fits,
    // last holds the start of the final character.
    for (size_t p = 0; p < text.size(); ++p) {
        if (continuation(text[p]))
            continue;
        last = p;
        std::string shown = std::string(kDots) + std::string(text.substr(p));
        if (measure(shown) <= maxWidth)
            return shown;
    }
    return std::string(kDots) + std::string(text.substr(last));
}

}  // namespace rt::gfx
