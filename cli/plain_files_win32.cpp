#include "plain_files.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "win32_text.h"

std::string ReadRegularFile(const std::string& path, std::size_t limit, std::string& text)
{
    // A named pipe or a device is not a regular file; only those are opened.
    const std::filesystem::path where = std::filesystem::u8path(path);
    std::error_code error;
    const auto status = std::filesystem::status(where, error);
    if (std::filesystem::is_directory(status))
        return "is a directory; name the file in it";
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return "not a regular file (a pipe or a device)";
    std::ifstream file(where, std::ios::binary);
    if (!file)
        return std::string("cannot read: ") + std::strerror(errno);
    text.assign(limit + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (file.bad())
        return std::string("cannot read: ") + std::strerror(errno);
    return {};
}

std::string WriteFileWhole(const std::string& path, const std::string& text)
{
    const std::wstring part = std::filesystem::u8path(path + ".part").wstring();
    const std::wstring target = std::filesystem::u8path(path).wstring();
    DeleteFileW(part.c_str());
    const HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "cannot write: " + SystemMessage(GetLastError());
    DWORD error = 0;
    for (std::size_t done = 0; done < text.size() && error == 0;) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        if (!WriteFile(file, text.data() + done, chunk, &wrote, nullptr))
            error = GetLastError();
        done += wrote;
    }
    if (error == 0 && !FlushFileBuffers(file))
        error = GetLastError();
    if (!CloseHandle(file) && error == 0)
        error = GetLastError();
    if (error == 0 && !MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != 0) {
        DeleteFileW(part.c_str());
        return "cannot write: " + SystemMessage(error);
    }
    return {};
}
