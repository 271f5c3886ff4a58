#pragma once

#include <string>

// A text from outside the program (a port's name, a USB device's strings, a
// value read from a file) as a terminal or a log may show it: C0 and C1
// controls, DEL, the bidi controls that turn the rest of a line around, and
// bytes that are not UTF-8 are written as escapes (\e, \x9B, \u{202E});
// every other character stands as it is.
std::string ShownText(const std::string& text);
