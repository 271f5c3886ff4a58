/*
 * Keeps a copy of the card's values in known_ and compares the window's controls with it, one
 * control at a time. Two flags say how much of the copy counts: learnAll sets both, learnTimes
 * only the one for the times, and forget clears both but leaves the old values in place. Code that
 * reads known_ therefore has to test the matching flag, as beforeWrite and heldWhereDiffers do.
 */
#include "card_knowledge.h"

#include "card_commands.h"
#include "card_settings.h"

namespace {

std::string ItemText(CardList list, int position)
{
    // A list with nothing selected reports -1, which the cast below would turn into a huge index.
    if (position < 0 || position >= ListItemCount(list))
        return "nothing selected";
    const auto at = static_cast<std::size_t>(position);
    switch (list) {
    case CardList::RL1_Status:
    case CardList::RL2_Status:
    case CardList::RL3_Status:
    case CardList::RL4_Status:
        return RelaySourceItems[at];
    case CardList::INPUT:
        return InputUsageItems[at];
    default:
        return RelayContactItems[at];
    }
}

bool SameTime(const std::string& shown, const std::string& held)
{
    // Where either text is not a number the texts themselves are compared, so unfinished input
    // counts as different unless it matches exactly.
    const auto a = ParseInt32(shown);
    const auto b = ParseInt32(held);
    return a && b ? *a == *b : shown == held;
}

}  // namespace

const std::vector<SettingControl>& AllSettingControls()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::vector<SettingControl> all = [] {
        std::vector<SettingControl> controls;
        // Counts from 0 to INPUT, so a list added to CardList after INPUT would never be marked.
        for (int list = 0; list <= static_cast<int>(CardList::INPUT); ++list)
            controls.push_back({SettingControl::Kind::List, static_cast<CardList>(list)});
        // The list given for an edit is only a filler, as are the list and edit given for a box
        // below; kind says which fields count.
        for (CardEdit edit : {CardEdit::Signaltimesetting, CardEdit::SDDelaytime})
            controls.push_back({SettingControl::Kind::Edit, CardList::RL1_Status, edit});
        for (int word = 0; word < 2; ++word)
            for (int bit = 0; bit < 16; ++bit)
                controls.push_back(
                    {SettingControl::Kind::Box, CardList::RL1_Status, CardEdit::Signaltimesetting, word, bit});
        return controls;
    }();
    return all;
}

void CardKnowledge::learnAll(const CardControls& card)
{
    CopySettings(card, known_);
    settingsKnown_ = timesKnown_ = true;
}

void CardKnowledge::learnTimes(const CardControls& card)
{
    // The other settings in known_ and their flag stay as they were.
    for (CardEdit edit : {CardEdit::Signaltimesetting, CardEdit::SDDelaytime})
        known_.setEditText(edit, card.editText(edit));
    timesKnown_ = true;
}

HistoryEntry CardKnowledge::beforeWrite() const
{
    // Tested first because learnAll sets both flags: the other way round, a fully known card would
    // be recorded with its times alone.
    if (settingsKnown_)
        return KnownSettings(known_);
    if (timesKnown_)
        return KnownTimes(known_);
    return {};
}

void CardKnowledge::forget() { settingsKnown_ = timesKnown_ = false; }

std::string CardKnowledge::heldWhereDiffers(const CardControls& shown, const SettingControl& control) const
{
    switch (control.kind) {
    case SettingControl::Kind::List: {
        const int held = known_.selectedPosition(control.list);
        if (!settingsKnown_ || shown.selectedPosition(control.list) == held)
            return {};
        return ItemText(control.list, held);
    }
    case SettingControl::Kind::Edit: {
        const std::string held = known_.editText(control.edit);
        if (!timesKnown_ || SameTime(shown.editText(control.edit), held))
            return {};
        // An empty result means "agrees", so an empty held value needs a word of its own.
        return held.empty() ? "nothing" : held;
    }
    case SettingControl::Kind::Box: {
        const bool held = known_.ticked(control.word, control.bit);
        if (!settingsKnown_ || shown.ticked(control.word, control.bit) == held)
            return {};
        return held ? "ticked" : "not ticked";
    }
    }
    return {};
}
