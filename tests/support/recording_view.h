#pragma once

#include <string>
#include <vector>

#include "record_view.h"

// A stand-in for the main window: the controls of a CardRecord, and
// everything the command flow told the operator, both in order and by kind.
class RecordingView : public RecordView {
public:
    int comPort = 0;  // selected position; the port is COM(comPort + 1)
    // A mark, so that "left as it was" shows.
    StatusColour colour = StatusColour::Red;
    std::string status = "before";
    std::string caption = OpenCaption;
    std::vector<std::string> log;
    std::vector<MessageBoxKind> boxes;
    std::vector<std::string> conversionErrors;

    virtual PortAddress portAddress() const { return PortAddress::Com(comPort + 1); }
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
    void showBox(MessageBoxKind kind) override
    {
        boxes.push_back(kind);
        log.push_back(std::string("box: ") + BoxText(kind).text);
    }
    void showConversionError(const std::string& message) override
    {
        conversionErrors.push_back(message);
        log.push_back("error: " + message);
    }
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
