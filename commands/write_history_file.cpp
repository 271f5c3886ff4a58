#include "write_history_file.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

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

namespace {

// Changes the file under its lock: `change` gets its entries and says
// whether they are to be written back. A damaged file is left as it is;
// `damagedAdvice` is added to why.
template <typename Change>
std::string ChangeHistory(bool createFolder, const char* damagedAdvice, Change change)
{
    std::string problem;
    const std::string path = WriteHistoryPath(problem);
    if (path.empty())
        return "the history of writes has no folder: " + problem;
    if (createFolder) {
        std::error_code failed;
        std::filesystem::create_directories(std::filesystem::u8path(path).parent_path(), failed);
        if (failed)
            return std::filesystem::u8path(path).parent_path().u8string() + ": " + failed.message();
    }
    return history_files::Locked(path, [&]() -> std::string {
        std::string text;
        bool missing = false;
        if (std::string unread = history_files::ReadWhole(path, text, missing); !unread.empty())
            return path + ": " + unread;
        std::vector<HistoryEntry> kept;
        if (std::string damaged = ParseHistory(text, kept); !damaged.empty())
            return path + ": damaged (" + damaged + "); it is left as it is" + damagedAdvice;
        if (!change(kept))
            return "";
        if (std::string unwritten = history_files::ReplaceWhole(path, HistoryText(kept)); !unwritten.empty())
            return path + ": " + unwritten;
        return "";
    });
}

// Adds `entries` to the file in one change of it.
std::string AddEntries(const std::vector<HistoryEntry>& entries)
{
    return ChangeHistory(true, ": move it aside to keep a new history", [&](std::vector<HistoryEntry>& kept) {
        for (const HistoryEntry& entry : entries)
            AddToHistory(kept, entry);
        return true;
    });
}

}  // namespace

std::string ForgetWrite(const HistoryEntry& entry)
{
    return ChangeHistory(false, "", [&](std::vector<HistoryEntry>& kept) { return RemoveFromHistory(kept, entry); });
}

namespace {

// Writers on several ports of one program (the CLI's several ports, a site)
// are kept in one change of the file rather than one after another: each
// change reads and rewrites the whole file, which takes longer as it fills.
// A writer that arrives while the file is being changed joins the next batch;
// the first of that batch to get its turn writes the whole batch, and each
// writer returns once its own entry is on the disk.
struct Batch {
    std::vector<HistoryEntry> entries;
    std::string result;
    bool kept = false;
};

std::mutex batching;
std::condition_variable batchKept;
std::shared_ptr<Batch> nextBatch;
bool writing = false;

}  // namespace

std::string RecordWrite(const HistoryEntry& entry)
{
    std::unique_lock<std::mutex> lock(batching);
    if (!nextBatch)
        nextBatch = std::make_shared<Batch>();
    const std::shared_ptr<Batch> ours = nextBatch;
    ours->entries.push_back(entry);
    batchKept.wait(lock, [&] { return ours->kept || !writing; });
    if (ours->kept)
        return ours->result;
    writing = true;
    nextBatch.reset();
    lock.unlock();
    std::string result;
    try {
        result = AddEntries(ours->entries);
    } catch (const std::exception& thrown) {
        // The others of the batch wait on this one: each is told, none hangs.
        result = std::string("the history of writes could not be written: ") + thrown.what();
    } catch (...) {
        result = "the history of writes could not be written";
    }
    lock.lock();
    ours->result = result;
    ours->kept = true;
    writing = false;
    batchKept.notify_all();
    return result;
}
