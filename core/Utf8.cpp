/*
 * Answers questions about decoded UTF-8 characters. IsXmlText and ToXmlText walk the text one
 * Sequence at a time and check each code point with IsXmlChar; ToXmlText copies the good
 * characters and writes U+FFFD for each bad one.
 */
#include "core/Utf8.h"

namespace Utf8 {

bool IsControl(std::uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

bool IsXmlText(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t used = Sequence(text, at, cp);
        if (used == 0 || !IsXmlChar(cp))
            return false;
        at += used;
    }
    return true;
}

std::string ToXmlText(const std::string& text)
{
    if (IsXmlText(text))
        return text;
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t cp = 0;
        std::size_t used = Sequence(text, at, cp);
        if (used == 0) {
            out += kReplacement;
            // A malformed byte is replaced and skipped on its own, so "\xC3(" becomes U+FFFD
            // followed by "(".
            used = 1;
        } else if (!IsXmlChar(cp)) {
            // A well-formed but forbidden character, such as U+FFFE, is replaced whole.
            out += kReplacement;
        } else {
            out.append(text, at, used);
        }
        at += used;
    }
    return out;
}

}  // namespace Utf8
