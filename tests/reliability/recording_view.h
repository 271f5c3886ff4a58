#pragma once

#include <string>
#include <vector>

#include "open_descriptors.h"
#include "record_view.h"

// The front end the reliability tests give the command flow: the settings in a
// plain record, and everything the window would show written down.
class RecordingView : public RecordView {
public:
    int portPosition = 0;  // COM1
    StatusColour colour = StatusColour::Red;
    std::string status = "before";  // a mark, so "left as it was" shows
    std::vector<MessageBoxKind> boxes;
    std::vector<std::string> conversionErrors;
    std::string toggleCaption = OpenCaption;

    int comPortPosition() const override { return portPosition; }
    void setStatus(StatusColour c, const std::string& text) override
    {
        colour = c;
        status = text;
    }
    void clearStatus() override { status.clear(); }
    void showBox(MessageBoxKind kind) override { boxes.push_back(kind); }
    void showConversionError(const std::string& message) override { conversionErrors.push_back(message); }
    void setToggleCaption(const std::string& caption) override { toggleCaption = caption; }
};

