#include "write_history_file.h"

#include <chrono>
#include <filesystem>

#include "trace_lines.h"

std::string WriteHistoryPath(std::string& problem)
{
    const std::string folder = history_files::StateFolder(problem);
    if (folder.empty())
        return "";
    return (std::filesystem::u8path(folder) / "write-history.json").u8string();
}

std::string HistoryCard(const PortAddress& port)
{
    const PortAddress resolved = port.resolved();
    std::string device = resolved.device();
    if (device.empty())
        return port.name();
    if (resolved.kind() != PortAddress::Kind::Network) {
        std::error_code failed;
        const auto real = std::filesystem::canonical(std::filesystem::u8path(device), failed);
        if (!failed)
            device = real.u8string();
    }
    return device;
}

HistoryEntry WriteEntry(HistoryEntry known, const PortAddress& port, const std::string& program,
                        const std::string& write)
{
    known.card = HistoryCard(port);
    known.port = port.name();
    known.time = LocalDateTime(std::chrono::system_clock::now());
    known.program = program;
    known.write = write;
    return known;
}

std::string ReadHistory(std::vector<HistoryEntry>& entries)
{
    std::string problem;
    const std::string path = WriteHistoryPath(problem);
    if (path.empty())
        return "the history of writes has no folder: " + problem;
    std::error_code absent;
    if (!std::filesystem::exists(std::filesystem::u8path(path).parent_path(), absent)) {
        entries.clear();  // nothing written yet
        return "";
    }
    return history_files::Locked(path, [&]() -> std::string {
        std::string text;
        bool missing = false;
        if (std::string failed = history_files::ReadWhole(path, text, missing); !failed.empty())
            return path + ": " + failed;
        if (missing) {
            entries.clear();
            return "";
        }
        if (std::string damaged = ParseHistory(text, entries); !damaged.empty())
            return path + ": damaged (" + damaged + "); it is left as it is";
        return "";
    });
}

std::string RecordWrite(const HistoryEntry& entry)
{
    std::string problem;
    const std::string path = WriteHistoryPath(problem);
    if (path.empty())
        return "the history of writes has no folder: " + problem;
    std::error_code failed;
    std::filesystem::create_directories(std::filesystem::u8path(path).parent_path(), failed);
    if (failed)
        return std::filesystem::u8path(path).parent_path().u8string() + ": " + failed.message();
    return history_files::Locked(path, [&]() -> std::string {
        std::string text;
        bool missing = false;
        if (std::string unread = history_files::ReadWhole(path, text, missing); !unread.empty())
            return path + ": " + unread;
        std::vector<HistoryEntry> entries;
        if (std::string damaged = ParseHistory(text, entries); !damaged.empty())
            return path + ": damaged (" + damaged + "); it is left as it is: move it aside to keep a new history";
        AddToHistory(entries, entry);
        if (std::string unwritten = history_files::ReplaceWhole(path, HistoryText(entries)); !unwritten.empty())
            return path + ": " + unwritten;
        return "";
    });
}
