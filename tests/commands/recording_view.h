#pragma once

#include <string>
#include <vector>

#include "record_view.h"

// A stand-in for the main window: the controls of a CardRecord, and a log of
// everything the command flow told the operator, in order.
class RecordingView : public RecordView {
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

    const CardRecord& controls() const { return record; }
    void setTimes(const std::string& signal, const std::string& delay)
    {
        record.setEditText(CardEdit::Signaltimesetting, signal);
        record.setEditText(CardEdit::SDDelaytime, delay);
    }
};
