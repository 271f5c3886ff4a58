#pragma once

#include <ostream>
#include <string>

#include "record_view.h"

// The command flow's front end on a console: the settings live in a plain
// record, the status line and the message boxes become lines on a stream
// (stderr), the toggle caption has nowhere to go. A failure names the device,
// since COM1 is a real UART on most PCs and may be the wrong line.
class ConsoleView : public RecordView {
public:
    ConsoleView(PortAddress port, std::ostream& out);

    void setStatus(StatusColour colour, const std::string& text) override;
    void clearStatus() override {}
    void showBox(MessageBoxKind kind) override;
    void showConversionError(const std::string& message) override;
    void setToggleCaption(const std::string&) override {}

    // The device the commands open.
    std::string deviceName() const { return port_.device(); }
    // " (/dev/ttyS0)" behind a failure line; empty when every line is
    // printed under the port's name anyway (several ports at once).
    std::string deviceNote() const { return namesDevice_ ? " (" + deviceName() + ")" : std::string(); }
    void setNamesDevice(bool names) { namesDevice_ = names; }
    bool namesDevice() const { return namesDevice_; }

private:
    PortAddress port_;
    std::ostream& out_;
    bool namesDevice_ = true;
};

// A message box as console text: "[Title] text", or the text alone when the
// box has no title. The text keeps its line break.
std::string BoxLine(MessageBoxKind kind);
