#pragma once

#include <string>
#include <vector>

#include "card_commands.h"
#include "port_address.h"
#include "settings_document.h"

// A site's cards in one JSON file, by name:
//   {"defaults": {"protocol": ..., "tls_ca": ..., "settings": {...}},
//    "cards": {"ups-room-1": {"port": "rfc2217+tls://...", "protocol": ..., "tls_ca": ..., "tls_cert": ...,
//                             "tls_key": ..., "settings": {...}}}}
// A card's fields override the defaults'; its settings are laid over the
// defaults' settings as apply lays a document over a card.

struct InventoryCard {
    std::string name;
    PortAddress port;
    ProtocolChoice protocol = ProtocolChoice::Auto;
    SettingsJson settings = SettingsJson::object();  // partial, as apply takes it
    bool hasProtocol = false;                        // given, over the command line's --protocol
};

// The largest inventory read; a site of a few hundred cards fits many times.
constexpr std::size_t InventorySizeLimit = 4 * 1024 * 1024;

// A file of at most InventorySizeLimit bytes (an inventory or a card's
// backup) into `text`. Empty on success, else why not, naming the file.
std::string ReadInventorySized(const std::string& path, std::string& text);

// Loads FILE's cards, in the file's order of names. Empty on success, else
// why not, naming the key ("cards.ups-1.port: ..."); nothing is touched.
std::string LoadInventory(const std::string& path, std::vector<InventoryCard>& cards);

// The cards of a text; the same refusals without the file's name.
std::string InventoryFromJson(const std::string& text, std::vector<InventoryCard>& cards);

// "auto", "text", "modbus"; nullopt for anything else.
std::optional<ProtocolChoice> ProtocolNamed(const std::string& name);

// The card of a port, by its name; null when none.
const InventoryCard* CardOnPort(const std::vector<InventoryCard>& cards, const std::string& portName);

// A name a card may have: a file name on every platform, [A-Za-z0-9._-], not
// starting with a dot.
bool GoodCardName(const std::string& name);
