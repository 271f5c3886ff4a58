#pragma once

#include <string>

// The card's settings live in the window's controls. Exchanges reach them only
// through these operations, so the same code drives the real window, the
// plain record of tests and the simulator, and the command-line front end.

enum class CardList {
    RL1_Status, RL2_Status, RL3_Status, RL4_Status,
    RL1_OpenClose, RL2_OpenClose, RL3_OpenClose, RL4_OpenClose,
    INPUT,
};

enum class CardEdit { Signaltimesetting, SDDelaytime };

// relay is 1..4
inline CardList RelaySourceList(int relay) { return static_cast<CardList>(relay - 1); }
inline CardList RelayContactList(int relay) { return static_cast<CardList>(3 + relay); }

class CardControls {
public:
    virtual ~CardControls() = default;

    // Selected position of a drop-down list, -1 when nothing is selected.
    virtual int selectedPosition(CardList list) const = 0;
    // Selecting a position outside the list leaves nothing selected.
    virtual void selectPosition(CardList list, int position) = 0;
    virtual int itemCount(CardList list) const = 0;

    virtual std::string editText(CardEdit edit) const = 0;
    virtual void setEditText(CardEdit edit, const std::string& text) = 0;

    // word 0 or 1 (SummaryMask0 / SummaryMask1), bit 0..15
    virtual bool ticked(int word, int bit) const = 0;
    virtual void setTicked(int word, int bit, bool on) = 0;
};
