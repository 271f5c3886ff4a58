/*
 * Keeps a full set of card settings in plain arrays behind the CardControls operations. Lists and
 * edits are indexed directly by their enum value and boxes by word and bit, so the order of the
 * enumerators fixes the array layout. CopySettings goes through the interface alone, so either
 * side may be another implementation.
 */
#include "card_record.h"

#include "card_settings.h"

CardRecord::CardRecord()
{
    // The window's first values: relay sources 0..3, every contact open,
    // input usage 0, times "3" and "30".
    positions_ = {0, 1, 2, Relay4Source, 0, 0, 0, Relay4Contact, 0};
    edits_ = {"3", "30"};
    // Together with the next word's three, these are the boxes SummaryBoxShown reports as shown;
    // SummaryWord gives 0xFFFE and 0x800C for them.
    for (int bit = 1; bit < 16; ++bit)
        ticks_[0][bit] = true;
    ticks_[1][2] = ticks_[1][3] = ticks_[1][15] = true;
}

int CardRecord::selectedPosition(CardList list) const
{
    return positions_[static_cast<size_t>(list)];
}

void CardRecord::selectPosition(CardList list, int position)
{
    // Position 2 in a two-item contact list is stored as -1.
    const bool inRange = position >= 0 && position < ListItemCount(list);
    positions_[static_cast<size_t>(list)] = inRange ? position : -1;
}

int CardRecord::itemCount(CardList list) const { return ListItemCount(list); }

std::string CardRecord::editText(CardEdit edit) const { return edits_[static_cast<size_t>(edit)]; }

void CardRecord::setEditText(CardEdit edit, const std::string& text)
{
    edits_[static_cast<size_t>(edit)] = text;
}

bool CardRecord::ticked(int word, int bit) const { return ticks_[word][bit]; }

void CardRecord::setTicked(int word, int bit, bool on) { ticks_[word][bit] = on; }

bool CardRecord::operator==(const CardRecord& other) const
{
    for (int word = 0; word < 2; ++word)
        for (int bit = 0; bit < 16; ++bit)
            if (ticks_[word][bit] != other.ticks_[word][bit])
                return false;
    return positions_ == other.positions_ && edits_ == other.edits_;
}

void CopySettings(const CardControls& from, CardControls& to)
{
    // Relies on INPUT staying the last enumerator; a list added after it would not be copied.
    for (int list = 0; list <= static_cast<int>(CardList::INPUT); ++list)
        to.selectPosition(static_cast<CardList>(list), from.selectedPosition(static_cast<CardList>(list)));
    for (CardEdit edit : {CardEdit::Signaltimesetting, CardEdit::SDDelaytime})
        to.setEditText(edit, from.editText(edit));
    for (int word = 0; word < 2; ++word)
        for (int bit = 0; bit < 16; ++bit)
            to.setTicked(word, bit, from.ticked(word, bit));
}
