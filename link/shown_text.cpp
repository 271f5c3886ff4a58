#include "shown_text.h"

#include <cstdio>

namespace {

// The length of the UTF-8 sequence at `at` and its code point; 0 when the
// bytes there are no well-formed sequence.
int Utf8At(const std::string& text, std::size_t at, char32_t& code)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + static_cast<std::size_t>(length) > text.size())
        return 0;
    code = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;  // overlong, beyond Unicode, or a surrogate
    return length;
}

bool Hidden(char32_t code)
{
    return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) ||  // C0, DEL, C1
           code == 0x061C || code == 0x200E || code == 0x200F ||              // bidi marks
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string ShownText(const std::string& text)
{
    std::string shown;
    char escape[16];
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const int length = Utf8At(text, at, code);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[at])));
            shown += escape;
            ++at;
            continue;
        }
        if (code == 0x1B)
            shown += "\\e";
        else if (code < 0x20 || code == 0x7F)
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(code)), shown += escape;
        else if (Hidden(code))
            std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(code)), shown += escape;
        else
            shown.append(text, at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
    }
    return shown;
}
