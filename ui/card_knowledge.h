#pragma once

#include <string>
#include <vector>

#include "card_controls.h"
#include "card_record.h"
#include "write_history.h"

// One setting control of the window.
struct SettingControl {
    enum class Kind { List, Edit, Box };
    Kind kind;
    CardList list = CardList::RL1_Status;  // Kind::List
    CardEdit edit = CardEdit::Signaltimesetting;  // Kind::Edit
    int word = 0, bit = 0;  // Kind::Box
};

// Every setting control: the nine lists, the two edits, the 32 boxes.
const std::vector<SettingControl>& AllSettingControls();

// What the card was last known to hold, so the window can mark each control
// whose value differs from it. Free of the toolkit.
class CardKnowledge {
public:
    // A successful Poll, Update All or Return Default (the window's first
    // values are the card's defaults), or a card taken from Find Card.
    void learnAll(const CardControls& card);
    // A successful Time Setting: the two times only.
    void learnTimes(const CardControls& card);
    // Another port: nothing is known of the card behind it.
    void forget();

    bool knowsAnything() const { return settingsKnown_ || timesKnown_; }
    // The whole setting set is known: read, written or reset on this port.
    bool knowsSettings() const { return settingsKnown_; }
    // What is known, as the history of writes keeps it before a write:
    // the settings, the two times alone, or nothing.
    HistoryEntry beforeWrite() const;
    // How the card's value reads where `shown` differs from it ("3:On
    // Bypass", "30", "ticked"); empty where they agree or nothing is known.
    // The times compare as numbers: "030" is what the card holds as 30.
    std::string heldWhereDiffers(const CardControls& shown, const SettingControl& control) const;

private:
    CardRecord known_;
    bool settingsKnown_ = false;
    bool timesKnown_ = false;
};
