/*
 * Turns the text of a time edit into a number, words the refusal of text that is none, and filters
 * the keys typed.
 */
#include "time_edits.h"

#include <climits>

std::optional<std::int32_t> ParseInt32(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Checked per digit, so any length of text stays far inside long long. 2147483648 must
        // pass here: with a minus it is INT32_MIN, and without one the test after the loop refuses
        // it.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string ConversionErrorText(const std::string& text)
{
    return "''" + text + "'' is not a valid integer value";
}

bool KeyAllowed(int character) { return (character >= '0' && character <= '9') || character == 8; }
