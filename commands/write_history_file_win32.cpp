/*
 * Does the same locking, whole-file reading and replacing through the Win32 API, turning UTF-8
 * paths into wide ones for each call. The lock is a byte range on a file beside the target, and
 * its open handle is what passes from locking to unlocking. Replacement text goes to a temporary
 * file first, so the target changes only in the final move.
 */
#include <windows.h>

#include <cstdint>

#include "environment.h"
#include "win32_text.h"
#include "write_history_file.h"

namespace {

std::wstring WideText(const std::string& text)
{
    std::wstring wide;
    Utf16(text, wide);
    return wide;
}

}  // namespace

namespace history_files {

std::string StateFolder(std::string& problem)
{
    const std::string base = EnvironmentValue("LOCALAPPDATA");
    if (base.empty()) {
        problem = "LOCALAPPDATA is not set";
        return "";
    }
    return base + "\\relaycard";
}

std::string Lock(const std::string& path, void*& handle)
{
    const std::string lock = path + ".lock";
    // Full sharing lets rivals open the lock file too, so they wait in LockFileEx instead of
    // failing here.
    HANDLE file = CreateFileW(WideText(lock).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return lock + ": " + SystemMessage(GetLastError());
    // Zeroed, so the range starts at byte 0. It may reach past the end of the file, so an empty
    // lock file will do.
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        // Kept before CloseHandle, which may change the last error.
        const DWORD error = GetLastError();
        CloseHandle(file);
        return lock + ": " + SystemMessage(error);
    }
    handle = file;
    return "";
}

void Unlock(void* handle)
{
    if (handle)
        CloseHandle(static_cast<HANDLE>(handle));  // lets go of the lock
}

std::string ReadWhole(const std::string& path, std::string& text, bool& missing)
{
    HANDLE file = CreateFileW(WideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Just this error counts as an empty history; others, such as denied access, are reported.
        missing = error == ERROR_FILE_NOT_FOUND;
        return missing ? "" : SystemMessage(error);
    }
    missing = false;
    text.clear();
    char buffer[8192];
    DWORD got = 0;
    bool good = true;
    // At the end of the file ReadFile succeeds with 0 bytes, so `good` tells a finished read from
    // a failed one.
    while ((good = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0)
        text.append(buffer, got);
    const DWORD error = good ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    return good ? "" : SystemMessage(error);
}

std::string ReplaceWhole(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".new." + std::to_string(GetCurrentProcessId());
    // CREATE_ALWAYS empties a file left under the same process ID; share mode 0 keeps others from
    // opening it meanwhile.
    HANDLE file = CreateFileW(WideText(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return temporary + ": " + SystemMessage(GetLastError());
    DWORD wrote = 0;
    bool good = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) &&
                wrote == text.size() && FlushFileBuffers(file);
    DWORD error = good ? ERROR_SUCCESS : GetLastError();
    // Must come before the move: this handle shares nothing, so the rename would fail while it is
    // open.
    CloseHandle(file);
    if (good && !MoveFileExW(WideText(temporary).c_str(), WideText(path).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        good = false;
        error = GetLastError();
    }
    if (!good) {
        // Failure up to here leaves `path` as it was, so only the temporary file needs removing.
        DeleteFileW(WideText(temporary).c_str());
        return "not written, the old history is whole: " + SystemMessage(error);
    }
    return "";
}

}  // namespace history_files
