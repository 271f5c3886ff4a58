/*
 * Checks which typed texts parse as a 32-bit number and which character codes the key filter
 * passes.
 */
#include <gtest/gtest.h>

#include "time_edits.h"

namespace {

TEST(IntParse, WholeNumbersInTheSigned32BitRange)
{
    // Leading blanks and a sign are taken; a trailing blank or a value one past INT32_MAX yields
    // nullopt.
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"0", 0}, {"00009", 9}, {"9999", 9999}, {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN}, {"  12", 12}, {"+5", 5}, {"-1", -1},
        {"", std::nullopt}, {"2147483648", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"1a", std::nullopt}, {"a", std::nullopt}, {"-", std::nullopt}, {"12 ", std::nullopt},
        {"0x10", std::nullopt}, {"1.5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, ParseInt32(c.text)) << '"' << c.text << '"';
    EXPECT_EQ("''12x'' is not a valid integer value", ConversionErrorText("12x"));
}

TEST(KeyFilter, DigitsAndBackspaceOnly)
{
    // Covers all 256 codes, so the minus sign, which ParseInt32 takes, is shown to be filtered
    // out.
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ((c >= '0' && c <= '9') || c == 8, KeyAllowed(c)) << c;
}

}  // namespace
