#pragma once

#include <string>
#include <vector>

#include "card_record.h"
#include "command_view.h"

// A stand-in for the main window: the controls of a CardRecord, and a log of
// everything the command flow told the operator, in order.
class RecordingView : public CardRecord, public CommandView {
public:
    int comPort = 0;  // selected position; the port is COM(comPort + 1)
    StatusColour colour = StatusColour::Blue;
    std::string status;
    std::string caption = OpenCaption;
    std::vector<std::string> log;

    int comPortPosition() const override { return comPort; }
    void setStatus(StatusColour c, const std::string& text) override
    {
        colour = c;
        status = text;
        log.push_back(std::string(c == StatusColour::Blue ? "blue: " : "red: ") + text);
    }
    void clearStatus() override
    {
        status.clear();
        log.push_back("clear");
    }
    void showBox(MessageBoxKind kind) override { log.push_back(std::string("box: ") + BoxText(kind).text); }
    void showConversionError(const std::string& message) override { log.push_back("error: " + message); }
    void setToggleCaption(const std::string& text) override
    {
        caption = text;
        log.push_back("caption: " + text);
    }

    // The controls, through the record.
    int selectedPosition(CardList list) const override { return CardRecord::selectedPosition(list); }
    void selectPosition(CardList list, int position) override { CardRecord::selectPosition(list, position); }
    int itemCount(CardList list) const override { return CardRecord::itemCount(list); }
    std::string editText(CardEdit edit) const override { return CardRecord::editText(edit); }
    void setEditText(CardEdit edit, const std::string& text) override { CardRecord::setEditText(edit, text); }
    bool ticked(int word, int bit) const override { return CardRecord::ticked(word, bit); }
    void setTicked(int word, int bit, bool on) override { CardRecord::setTicked(word, bit, on); }

    const CardRecord& controls() const { return *this; }
    void setTimes(const std::string& signal, const std::string& delay)
    {
        CardRecord::setEditText(CardEdit::Signaltimesetting, signal);
        CardRecord::setEditText(CardEdit::SDDelaytime, delay);
    }
};
