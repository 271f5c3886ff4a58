#pragma once

#include <string>
#include <vector>

#include "port_list.h"
#include "settings_document.h"

// `relaycard-cli ports`: one line per port, or a JSON array.
std::string PortListText(const std::vector<SerialPortInfo>& ports);
SettingsJson PortListJson(const std::vector<SerialPortInfo>& ports);
