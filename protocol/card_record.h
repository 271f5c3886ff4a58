#pragma once

#include <array>
#include <string>

#include "card_controls.h"

// A plain in-memory stand-in for the window's controls, starting from the
// window's initial values. Used by tests, the simulator and the CLI.
// Every setting control of `from` into `to`: lists, edits and all 32 boxes.
void CopySettings(const CardControls& from, CardControls& to);

class CardRecord : public CardControls {
public:
    CardRecord();

    int selectedPosition(CardList list) const override;
    void selectPosition(CardList list, int position) override;
    int itemCount(CardList list) const override;
    std::string editText(CardEdit edit) const override;
    void setEditText(CardEdit edit, const std::string& text) override;
    bool ticked(int word, int bit) const override;
    void setTicked(int word, int bit, bool on) override;

    bool operator==(const CardRecord& other) const;
    bool operator!=(const CardRecord& other) const { return !(*this == other); }

private:
    std::array<int, 9> positions_{};
    std::array<std::string, 2> edits_;
    bool ticks_[2][16] = {};
};
