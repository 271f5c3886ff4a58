/*
 * Turns polled cards into a folder of settings files and reads such a folder back. BackupOnPort
 * saves one card's file; WriteBackupIndex comes after the runs and uses their statuses to list
 * only the cards that succeeded. LoadBackup starts from that index, so a settings file it does not
 * name is not read. ScannedInventory builds an index of the same shape from scan results and
 * leaves writing it to the caller.
 */
#include "backup.h"

#include <cctype>
#include <filesystem>
#include <ostream>

#include "exit_codes.h"
#include "plain_files.h"

namespace {

std::string InDir(const std::string& dir, const std::string& name)
{
    return (std::filesystem::u8path(dir) / std::filesystem::u8path(name)).u8string();
}

}  // namespace

std::string CardNameOfPort(const std::string& portName)
{
    std::string name;
    for (const char c : portName)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
    // Leading dots go too, so the name is never hidden or "..", and a name with nothing left
    // becomes "port". Different ports can still end up alike ("a/b" and "a_b"), so callers must
    // keep names apart.
    const std::size_t first = name.find_first_not_of("_.");
    name = first == std::string::npos ? "port" : name.substr(first);
    return name.substr(0, 100);
}

std::string WriteWhole(const std::string& path, const std::string& text)
{
    const std::string problem = WriteFileWhole(path, text);
    return problem.empty() ? problem : path + ": " + problem;
}

PortResult BackupOnPort(PortSession& session, const std::string& dir, const std::string& name)
{
    PortResult result;
    const CommandOutcome outcome = session.commands().Poll(session.port(), session.protocols());
    // Taken before the file is written: a failed poll returns this status and leaves an earlier
    // backup file untouched, while a failed write replaces it below.
    result.status = session.finish();
    if (outcome != CommandOutcome::Success)
        return result;
    const std::string path = InDir(dir, name + ".json");
    if (const std::string problem = WriteWhole(path, SettingsToJson(session.record()).dump(2) + "\n");
        !problem.empty()) {
        session.err() << "backup: " << problem << std::endl;
        result.status = ExitInternal;  // output that could not be written, as for stdout
        return result;
    }
    result.entry["file"] = name + ".json";
    session.out() << "saved in " << path << '\n';
    return result;
}

std::string WriteBackupIndex(const std::string& dir, const std::vector<InventoryCard>& cards,
                             const std::vector<int>& statuses, std::ostream& err)
{
    SettingsJson index = {{"cards", SettingsJson::object()}};
    // cards and statuses are matched by position, so both must be in the same order; extra
    // elements of the longer one are ignored.
    for (std::size_t i = 0; i < cards.size() && i < statuses.size(); ++i) {
        if (statuses[i] != ExitSuccess)
            continue;
        const InventoryCard& card = cards[i];
        SettingsJson entry = {{"port", card.port.name()}};
        if (card.hasProtocol)
            entry["protocol"] = card.protocol == ProtocolChoice::Text     ? "text"
                                : card.protocol == ProtocolChoice::Modbus ? "modbus"
                                                                          : "auto";
        const TlsFiles& tls = card.port.network().tlsFiles;
        if (card.port.network().tls) {
            for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"tls_ca", &tls.ca},
                                             {"tls_cert", &tls.cert},
                                             {"tls_key", &tls.key}})
                if (!value->empty())
                    entry[key] = *value;
        }
        index["cards"][card.name] = entry;
    }
    // Returns as a success, and an index already in the folder stays as it was.
    if (index["cards"].empty()) {
        // Each card has said why it failed, and the status says it.
        err << "backup: " << InDir(dir, BackupIndexName) << ": not written, no card was backed up" << std::endl;
        return {};
    }
    return WriteWhole(InDir(dir, BackupIndexName), index.dump(2) + "\n");
}

std::string LoadBackup(const std::string& dir, std::vector<InventoryCard>& cards,
                       std::map<std::string, CardRecord>& documents)
{
    if (const std::string problem = LoadInventory(InDir(dir, BackupIndexName), cards); !problem.empty())
        return problem;
    for (const InventoryCard& card : cards) {
        const std::string path = InDir(dir, card.name + ".json");
        std::string text;
        if (std::string problem = ReadInventorySized(path, text); !problem.empty())
            return problem;
        // The first bad file ends the load with cards and documents partly filled, so use them
        // only after an empty return.
        if (const std::string refusal = SettingsFromJsonText(text, documents[card.name]); !refusal.empty())
            return path + ": " + refusal;
    }
    return {};
}

SettingsJson ScannedInventory(const std::vector<InventoryCard>& cards, const std::vector<SettingsJson>& entries)
{
    SettingsJson inventory = {{"cards", SettingsJson::object()}};
    for (std::size_t i = 0; i < cards.size() && i < entries.size(); ++i) {
        const SettingsJson& entry = entries[i];
        // A card that did not answer has no protocol, or a null one, and is left out.
        if (!entry.is_object() || !entry.contains("protocol") || !entry["protocol"].is_string())
            continue;
        inventory["cards"][cards[i].name] = {{"port", cards[i].port.name()}, {"protocol", entry["protocol"]}};
    }
    return inventory;
}
