#pragma once

#include <cstdint>
#include <string>

#include "card_controls.h"
#include "command_report.h"
#include "modbus_buffers.h"
#include "port_address.h"

// What a front end (the window, the command-line tool, a test) offers the
// shared command flow: the setting controls, the status line, the message
// boxes and the port toggle's caption. The port is no part of it: the front
// end hands it to each command that opens one.

enum class StatusColour { Blue, Red };

enum class MessageBoxKind {
    OpenFailed,
    PortClosed,
    SignalTimeEmpty,
    DelayEmpty,
    SignalTimeRange,
    DelayRange,
    NoReply,
    KeyRefused,
};

enum class BoxIcon { None, Warning, Error };

struct MessageBoxText {
    const char* text;
    const char* title;
    BoxIcon icon;
    bool ownedByWindow;  // the key-refused box has no owner
};

const MessageBoxText& BoxText(MessageBoxKind kind);

class CommandView : public CardControls {
public:
    // Sets the colour first, then the text.
    virtual void setStatus(StatusColour colour, const std::string& text) = 0;
    // Empties the text; the colour stays.
    virtual void clearStatus() = 0;
    virtual void showBox(MessageBoxKind kind) = 0;
    // The open failed: the "Open COM Port Failed!" box, which a front end may
    // word with the report's device and cause.
    virtual void showOpenFailure(const CommandReport& report)
    {
        (void)report;
        showBox(MessageBoxKind::OpenFailed);
    }
    // The card did not answer a command on the held port: the no-reply box,
    // which a front end may word with what the report knows of the cause.
    virtual void showNoReply(const CommandReport& report)
    {
        (void)report;
        showBox(MessageBoxKind::NoReply);
    }
    // The toolkit's standard error display, for a text that is no whole number.
    virtual void showConversionError(const std::string& message) = 0;
    virtual void setToggleCaption(const std::string& caption) = 0;
};

// The state that the commands share, held by the main window.
struct CommandState : ModbusBuffers {
    bool PortOpen = false;    // the link holds a port that commands may use
    bool OpenOffered = true;  // the port toggle offers to open
    std::int32_t InputSignalTime = 0;  // parsed by Update All
    std::int32_t ShutdownDelay = 0;
};

inline constexpr const char* OpenCaption = "&Open COM Port";
inline constexpr const char* CloseCaption = "&Close COM Port";
