/*
 * Holds the list texts and moves settings between the controls and the plain structs that the
 * protocols encode and decode. A poll's decoded reply goes through WriteReceivedSettings into the
 * controls; an update goes the other way through ReadSettingsForWrite, which packs the boxes with
 * SummaryWord. ListItemCount gives the limits that a CardRecord applies to a selection.
 */
#include "card_settings.h"

#include <string>

#include "results.h"

const std::array<const char*, RelaySourceCount> RelaySourceItems = {
    "0: Summary Alarm",
    "1:Power Fail",
    "2:Battery Low",
    "3:On Bypass",
    "4:Overload",
    "5:Over Temperature",
    "6:Battery Low + On Bypass",
    "7:Power Fail+ Battery Low + On Bypass",
    "8:Output Off",
};

const std::array<const char*, RelayContactCount> RelayContactItems = {"Normal Open", "Normal Close"};

const std::array<const char*, InputUsageCount> InputUsageItems = {
    "Remote shutdown", "Test for 10 seconds", "Test until battery low"};

const char* const SummaryCaptions[2][16] = {
    {"SUMMARY", "ACFAIL", "BATTLOW", "ONBYPASS", "OVERLOAD", "OVERHEAT", "OUTPUTOFF", "UPSSHUTDOWN",
     "CHARGERFAIL", "BYPASSFAIL", "FANFAIL", "FUSEFAIL", "INVERTERBAD", "REPLACEBATT",
     "UPSDISCONNECT", "DISCHARGING"},
    {"BOOST", "BUCK", "MANUALBYPASS", "TESTFAIL", "4", "5", "6", "7", "8", "9", "10", "11", "12",
     "13", "14", "GENERALFAIL"},
};

bool SummaryBoxShown(int word, int bit)
{
    // Bit 0 of word 0 is hidden, though its value is still read and written with the rest.
    if (word == 0)
        return bit != 0;
    return bit == 2 || bit == 3 || bit == 15;
}

int ListItemCount(CardList list)
{
    // INPUT has to be tested first: as the highest enumerator it would also pass the contact-list
    // comparison below.
    if (list == CardList::INPUT)
        return InputUsageCount;
    if (list >= CardList::RL1_OpenClose)
        return RelayContactCount;
    return RelaySourceCount;
}

int WriteReceivedSettings(CardControls& controls, const ReceivedSettings& received)
{
    for (int relay = 1; relay <= 3; ++relay) {
        controls.selectPosition(RelayContactList(relay), received.relayContact[relay - 1]);
        const int source = received.relaySource[relay - 1];
        // With source 9 for relay 2, relay 1 and relay 2's contact are already changed, while the
        // edits, the input usage and the boxes keep their old values.
        if (source >= controls.itemCount(RelaySourceList(relay)))
            return ResultOverRange;
        controls.selectPosition(RelaySourceList(relay), source);
    }
    controls.setEditText(CardEdit::Signaltimesetting, std::to_string(received.inputSignalTime));
    controls.setEditText(CardEdit::SDDelaytime, std::to_string(received.shutdownDelay));
    controls.selectPosition(CardList::INPUT, received.inputUsage);
    // Wire order: each word's high byte (bits 8..15) before its low byte.
    for (int word = 0; word < 2; ++word) {
        // Bit n of the word is box n whatever the visiting order, so 0x800C ticks bits 2, 3 and
        // 15.
        for (int bit : {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7})
            controls.setTicked(word, bit, (received.summary[word] >> bit) & 1u);
    }
    return ResultSuccess;
}

std::uint16_t SummaryWord(const CardControls& controls, int word)
{
    std::uint16_t value = 0;
    for (int bit = 0; bit < 16; ++bit) {
        if (controls.ticked(word, bit))
            value = static_cast<std::uint16_t>(value | (1u << bit));
    }
    return value;
}

OutgoingSettings ReadSettingsForWrite(const CardControls& controls, std::int32_t inputSignalTime,
                                      std::int32_t shutdownDelay)
{
    OutgoingSettings out;
    // Relay 4 is included here although a poll never fills it, because the write request carries
    // all four relays.
    for (int relay = 1; relay <= 4; ++relay) {
        out.relayContact[relay - 1] = controls.selectedPosition(RelayContactList(relay));
        out.relaySource[relay - 1] = controls.selectedPosition(RelaySourceList(relay));
    }
    // The times come from the caller's parsed integers; the edit texts are not read here.
    out.inputSignalTime = inputSignalTime;
    out.shutdownDelay = shutdownDelay;
    out.inputUsage = controls.selectedPosition(CardList::INPUT);
    out.summary[0] = SummaryWord(controls, 0);
    out.summary[1] = SummaryWord(controls, 1);
    return out;
}
