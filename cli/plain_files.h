#pragma once

#include <cstddef>
#include <string>

// The files the CLI reads and writes for itself (an inventory, a backup's
// files), each platform's part in plain_files_posix.cpp or
// plain_files_win32.cpp. Errors are the system's words; the caller names the file.

// At most `limit` + 1 bytes of a regular file into `text`, so a larger file
// is seen to be larger. Anything else (a FIFO, a device, a folder) is refused
// without waiting on it. Empty on success, else why not.
std::string ReadRegularFile(const std::string& path, std::size_t limit, std::string& text);

// Writes `text` to a new file beside `path`, flushed to the disk and closed,
// and renames it over `path`: a failed write (a full disk) leaves no partial
// file and `path` as it was. Never opens what is already there (a FIFO, a
// link). Empty on success, else why not.
std::string WriteFileWhole(const std::string& path, const std::string& text);
