/*
 * Turns an inventory's JSON text into a checked list of cards, or into one message naming the
 * first key refused. LoadInventory reads the file through ReadInventorySized and hands the text to
 * InventoryFromJson, which reads the defaults first and then starts each card from a copy of them.
 * TakeFields serves both, overwriting just the fields that are present. Errors travel as strings,
 * empty meaning success, and each caller puts its own part of the location in front.
 */
#include "inventory.h"

#include <cctype>
#include <set>

#include "apply.h"
#include "plain_files.h"
#include "port_arguments.h"

namespace {

const std::set<std::string> CardKeys = {"port", "protocol", "tls_ca", "tls_cert", "tls_key", "settings"};

// A string field of `object` into `value` (left as it is when absent).
std::string TakeString(const SettingsJson& object, const char* key, const std::string& where, std::string& value)
{
    const auto at = object.find(key);
    if (at == object.end())
        return {};
    // A null or a number is refused too, so leaving a field out is the one way to keep the value
    // already there.
    if (!at->is_string())
        return where + "." + key + ": expected a string";
    value = at->get<std::string>();
    return {};
}

// The fields one card, or the defaults, may give. `port` only for a card.
struct CardFields {
    std::string port, protocol;
    TlsFiles tls;
    SettingsJson settings = SettingsJson::object();
};

std::string TakeFields(const SettingsJson& object, const std::string& where, bool isCard, CardFields& fields)
{
    if (!object.is_object())
        return where + ": expected a JSON object";
    // Refused, not skipped: a misspelt "protocl" would otherwise leave the default in force
    // without a word.
    for (const auto& item : object.items())
        if (!CardKeys.count(item.key()) || (!isCard && item.key() == "port"))
            return where + "." + item.key() + ": unknown key";
    std::string problem;
    for (const auto& [key, value] : {std::pair<const char*, std::string*>{"port", &fields.port},
                                     {"protocol", &fields.protocol},
                                     {"tls_ca", &fields.tls.ca},
                                     {"tls_cert", &fields.tls.cert},
                                     {"tls_key", &fields.tls.key}})
        if (problem = TakeString(object, key, where, *value); !problem.empty())
            return problem;
    // An empty string passes and counts as not given, so a card can cancel the defaults' protocol
    // with "".
    if (!fields.protocol.empty() && !ProtocolNamed(fields.protocol))
        return where + ".protocol: \"" + fields.protocol + "\" is not auto, text or modbus";
    if (const auto at = object.find("settings"); at != object.end()) {
        if (!at->is_object())
            return where + ".settings: expected a JSON object";
        // For a card, `fields.settings` already holds the defaults' settings, so the card's own
        // are laid over them; for the defaults it starts as an empty object.
        fields.settings = MergedSettings(fields.settings, *at);
    }
    return {};
}

}  // namespace

// The match is exact and case-sensitive: "Modbus" gives nullopt.
std::optional<ProtocolChoice> ProtocolNamed(const std::string& name)
{
    if (name == "auto")
        return ProtocolChoice::Auto;
    if (name == "text")
        return ProtocolChoice::Text;
    if (name == "modbus")
        return ProtocolChoice::Modbus;
    return std::nullopt;
}

bool GoodCardName(const std::string& name)
{
    // Barring a leading dot also rules out "." and "..", which name folders.
    if (name.empty() || name[0] == '.' || name.size() > 100)
        return false;
    // Without the cast, a byte above 127 could reach isalnum as a negative value, which is
    // undefined behaviour.
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// The result points into `cards`, so it holds only while that vector lives and is not changed.
const InventoryCard* CardOnPort(const std::vector<InventoryCard>& cards, const std::string& portName)
{
    for (const InventoryCard& card : cards)
        if (card.port.name() == portName)
            return &card;
    return nullptr;
}

std::string InventoryFromJson(const std::string& text, std::vector<InventoryCard>& cards)
{
    SettingsJson document;
    try {
        document = SettingsJson::parse(text);
    } catch (const SettingsJson::exception& error) {
        return std::string("(inventory): not valid JSON: ") + error.what();
    }
    if (!document.is_object())
        return "(inventory): expected a JSON object";
    for (const auto& item : document.items())
        if (item.key() != "defaults" && item.key() != "cards")
            return item.key() + ": unknown key (an inventory has \"defaults\" and \"cards\")";
    CardFields defaults;
    if (const auto at = document.find("defaults"); at != document.end())
        if (std::string problem = TakeFields(*at, "defaults", false, defaults); !problem.empty())
            return problem;
    const auto list = document.find("cards");
    if (list == document.end() || !list->is_object() || list->empty())
        return "cards: expected a JSON object of cards by name, at least one";

    // Cards gather here and reach the caller's vector after the last check, so a refusal leaves
    // `cards` as it was.
    std::vector<InventoryCard> loaded;
    std::vector<PortAddress> ports;
    for (const auto& item : list->items()) {
        const std::string where = "cards." + item.key();
        if (!GoodCardName(item.key()))
            return where + ": a card's name is letters, digits, '.', '_' and '-', not starting with '.'";
        // A fresh copy for each card keeps one card's fields from leaking into the next. With the
        // default protocol "text", a card that gives none gets "text".
        CardFields fields = defaults;
        if (std::string problem = TakeFields(item.value(), where, true, fields); !problem.empty())
            return problem;
        if (fields.port.empty())
            return where + ".port: missing key";
        std::string problem;
        auto port = PortAddress::Parse(fields.port, problem);
        if (!port)
            return where + ".port: " + problem;
        // A port without TLS ignores the tls_ fields, so the defaults may carry them for a site
        // that mixes both kinds.
        if (port->network().tls)
            port->setTlsFiles(Overlaid(port->network().tlsFiles, fields.tls));
        // Checked after the merge, so a fault in the defaults' settings is reported under a card's
        // name.
        if (problem = ApplyDocumentRefusal(fields.settings); !problem.empty())
            return where + ".settings." + problem;
        InventoryCard card;
        card.name = item.key();
        card.port = *port;
        // Also true when the protocol came from the defaults. The dereference below relies on
        // TakeFields having refused names that ProtocolNamed does not know.
        card.hasProtocol = !fields.protocol.empty();
        card.protocol = card.hasProtocol ? *ProtocolNamed(fields.protocol) : ProtocolChoice::Auto;
        card.settings = fields.settings;
        loaded.push_back(card);
        ports.push_back(*port);
    }
    if (const std::string repeated = RepeatedPort(ports); !repeated.empty())
        return "cards: " + repeated + "; each port may be given once";
    cards = std::move(loaded);
    return {};
}

std::string ReadInventorySized(const std::string& path, std::string& text)
{
    if (const std::string problem = ReadRegularFile(path, InventorySizeLimit, text); !problem.empty())
        return path + ": " + problem;
    // ReadRegularFile stops one byte past the limit: a file of 4194304 bytes passes, while a
    // longer one arrives as 4194305 and is refused here.
    if (text.size() > InventorySizeLimit)
        return path + ": larger than " + std::to_string(InventorySizeLimit) + " bytes";
    return {};
}

std::string LoadInventory(const std::string& path, std::vector<InventoryCard>& cards)
{
    std::string text;
    if (std::string problem = ReadInventorySized(path, text); !problem.empty())
        return problem;
    const std::string problem = InventoryFromJson(text, cards);
    return problem.empty() ? problem : path + ": " + problem;
}
