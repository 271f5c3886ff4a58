/*
 * Converts text between UTF-8 and the UTF-16 of the Windows API, and uses that to read environment
 * variables and to word system errors. Both conversions call the API twice: once to measure, once
 * to fill a string of exactly that size. An environment lookup goes through both, the name out as
 * UTF-16 and the value back as UTF-8.
 */
#include "win32_text.h"

#include <windows.h>

#include <cstdlib>

std::string Utf8(const wchar_t* text, int length)
{
    if (!text || length == 0)
        return {};
    // With length -1 the size counts the terminating NUL: "ab" measures 3 and is 2 long after the
    // pop_back.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    if (length < 0)
        out.pop_back();  // the terminator the conversion wrote
    return out;
}

bool Utf16(const std::string& text, std::wstring& out)
{
    out.clear();
    // The API fails on a length of 0, which would pass for invalid UTF-8 below.
    if (text.empty())
        return true;
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (size <= 0)
        return false;
    out.assign(static_cast<std::size_t>(size), L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), size) == size;
}

std::string EnvironmentValue(const std::string& name)
{
    std::wstring wideName;
    // A name that is not valid UTF-8 gives the same empty result as a variable that is not set.
    if (!Utf16(name, wideName))
        return {};
    const wchar_t* value = _wgetenv(wideName.c_str());
    return value ? Utf8(value) : std::string();
}

// The system's own sentence for an error code, in UTF-8, without the line break.
std::string SystemMessage(unsigned long error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length ? Utf8(buffer, static_cast<int>(length)) : std::string();
    // FormatMessageW allocated the buffer, so it is freed once copied; after a failure it is still
    // null, which LocalFree accepts.
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return (text.empty() ? "error" : text) + " (" + std::to_string(error) + ")";
}
