#pragma once

#include <string>
#include <utility>

#include "card_record.h"
#include "command_view.h"

// A front end whose setting controls are a plain record rather than a window:
// the command-line tool and the tests' stand-ins for the window. It forwards
// the control operations; the rest of CommandView is the front end's own.
class RecordView : public CommandView {
public:
    CardRecord record;

    int selectedPosition(CardList list) const override { return record.selectedPosition(list); }
    void selectPosition(CardList list, int position) override { record.selectPosition(list, position); }
    int itemCount(CardList list) const override { return record.itemCount(list); }
    std::string editText(CardEdit edit) const override { return record.editText(edit); }
    void setEditText(CardEdit edit, const std::string& text) override { record.setEditText(edit, text); }
    bool ticked(int word, int bit) const override { return record.ticked(word, bit); }
    void setTicked(int word, int bit, bool on) override { record.setTicked(word, bit, on); }
};

// A front end with nowhere to show anything: a record for the settings, and
// the outcome says it all (Find Card's search, benchmarks).
class QuietView : public RecordView {
public:
    void setStatus(StatusColour, const std::string&) override {}
    void clearStatus() override {}
    void showBox(MessageBoxKind) override {}
    void showConversionError(const std::string&) override {}
    void setToggleCaption(const std::string&) override {}
};
