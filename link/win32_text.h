#pragma once
// Windows speaks UTF-16; this program keeps every name and message in UTF-8.
#ifdef _WIN32

#include <string>

#include "environment.h"

// UTF-8 of `length` wide characters, or of a NUL-terminated text when length is -1.
std::string Utf8(const wchar_t* text, int length = -1);

// UTF-16 of a UTF-8 text; false when the text is not valid UTF-8.
bool Utf16(const std::string& text, std::wstring& out);

// The system's own sentence for an error code (a Win32 or Winsock one), in
// UTF-8 whatever the system's language, without the line break, with the
// code behind it: "The device is not ready (21)".
std::string SystemMessage(unsigned long error);


#endif
