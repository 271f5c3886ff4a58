#pragma once

#include <string>

#include "port_session.h"
#include "settings_document.h"
#include "subcommands.h"

// `apply`: a document with any subset of the keys `poll --json` prints is
// laid over what the card holds; the card is written only when the two
// differ, and read back after the write.

// `partial` laid over `base`: its keys replace the base's, and an object
// under a key (a relay, a summary group) replaces only the keys it names.
// Anything else — an unknown key, a value of the wrong kind — is kept, for
// the settings document's loader to refuse by name.
SettingsJson MergedSettings(const SettingsJson& base, const SettingsJson& partial);

// The document of a file's text: empty on success, else why not ("(document):
// not valid JSON: ..." or the loader's message), before any port is touched.
std::string LoadApplyDocument(const std::string& text, SettingsJson& partial);

// Refuses, before any port is touched, a document that no card could take:
// the loader's message ("relay2.source: ..."), or empty when it is good.
std::string ApplyDocumentRefusal(const SettingsJson& partial);

struct ApplyOptions {
    bool check = false;   // say what would change, write nothing
    bool verify = true;   // read back after a write, as update --verify
    bool json = false;    // {"changed", "protocol", "before", "after"}
};

// Reads the card, merges, writes the merged settings only when a setting
// differs. Prints each change ("shutdown_delay: 30 -> 222") or "unchanged";
// with json nothing: the caller prints the entry ({"changed", "protocol",
// "before", "after", "changes"}, with "verify" after a read-back) whatever
// the outcome. "changed" is true once a write went out, failed or not.
// Status 0 changed or not; with check, ExitWouldChange when a run would write.
PortResult ApplyOnPort(PortSession& session, const SettingsJson& partial, const ApplyOptions& options);
