#pragma once
// The daemon's one UTF-8 decoder, strict, and the classes of characters its callers ask about:
// those an XML 1.0 document may hold and those that may end a line or control a terminal. For
// every place that writes outside text into a log line or an answer, or must refuse text that
// could not stand in one. Pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Utf8 {

// Length of the well-formed UTF-8 sequence that starts at text[at] (its code point in `cp`),
// or 0 when the bytes there are not one: overlong forms, surrogates and values above
// U+10FFFF count as malformed. Inline: the XML reader decodes every character of a body.
inline std::size_t Sequence(std::string_view text, std::size_t at, std::uint32_t& cp)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length;
    std::uint32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (length > text.size() - at)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

// Whether the code point is a control character (C0 with tab, DEL, C1 with NEL) or LINE or
// PARAGRAPH SEPARATOR: what some reader of a line may take for its end or a terminal control.
bool IsControl(std::uint32_t cp);

// Whether the code point matches XML 1.0's Char: tab, line feed, carriage return and
// U+0020 to U+10FFFF without the surrogates, U+FFFE and U+FFFF.
inline bool IsXmlChar(std::uint32_t cp)
{
    if (cp < 0x20)
        return cp == '\t' || cp == '\n' || cp == '\r';
    return (cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Whether the text is well-formed UTF-8 made of XML characters only (NUL is none).
bool IsXmlText(const std::string& text);

// The text with U+FFFD in place of each character XML forbids and of each byte that is not
// part of well-formed UTF-8; text that is already XML text comes back unchanged.
std::string ToXmlText(const std::string& text);

}  // namespace Utf8
