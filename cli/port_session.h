#pragma once

#include <optional>
#include <ostream>

#include "card_commands.h"
#include "card_record.h"
#include "console_view.h"
#include "crc16.h"
#include "port_address.h"
#include "tricomm.h"
#include "write_history.h"

// What the CLI adds when a reply began with the request's own bytes.
inline constexpr const char* AdapterEchoAdvice =
    "the reply began with the request's own bytes: the serial adapter echoes what it sends "
    "(check the adapter's echo setting; a half-duplex RS-485 adapter must not echo)";

// One port's link, record, view and command flow: what the window holds, for
// one command on one port. Sessions share nothing but the read-only CRC
// tables, so each port of a several-port run has its own, on its own thread.
class PortSession {
public:
    // out: the settings; err: status lines, boxes and failure causes;
    // trace: --trace frames, or null.
    PortSession(const PortAddress& port, const CRC16& tables, std::ostream& out, std::ostream& err,
                std::ostream* trace);

    const PortAddress& port() const { return port_; }
    CardRecord& record() { return view_.record; }
    ConsoleView& view() { return view_; }
    CardCommands& commands() { return commands_; }
    // The protocols this port's Poll and Update All try: --protocol's, or
    // the inventory card's own.
    ProtocolChoice protocols() const { return protocols_; }
    void setProtocols(ProtocolChoice protocols) { protocols_ = protocols; }
    std::ostream& out() { return out_; }
    std::ostream& err() { return err_; }

    // Adds what the status line and boxes cannot say about how a command
    // ended, and maps it to an exit status; by default the last command.
    int finish(const CommandReport& report);
    int finish() { return finish(commands_.Report()); }

    // Why a command's open failed, and the disconnect line. Each names the
    // device once: in full on a line of its own; under the port's name (the
    // view names no device) only when that name is another spelling, as in
    // "COM1: no such device (/dev/ttyS0)".
    std::string openFailureLine(const CommandReport& report) const;
    std::string disconnectLine(const CommandReport& report) const;
    // "text protocol: checksum error; Modbus RTU: no reply" when both
    // attempts were made and the text reply came but failed; else empty.
    static std::string attemptsLine(const CommandReport& report);

    // Requests on this port that change a card's settings, counted as each
    // write begins: one cut short may have reached the card.
    int writesSent() const { return writesSent_; }
    // The history entry kept before this session's write. When no write
    // went out after it (its port did not open), forgetUnsentWrite() takes
    // it out of the history again, so undo never offers what never happened.
    void keptBeforeWrite(HistoryEntry entry);
    void forgetUnsentWrite();
    // After a write whose acknowledgement never came (status 4): the card
    // may have `taken` it all the same; `check` says how to find out.
    void sayIfAcknowledgementLost(int status, const char* taken, const char* check);

    // Return Default and Time Setting run only on a port the toggle holds;
    // the command's own report is worded, not the toggle's that lets go.
    template <typename Command>
    int withHeldPort(Command command)
    {
        if (commands_.TogglePort(port_) != CommandOutcome::Success)
            return finish();
        command();
        const CommandReport report = commands_.Report();
        commands_.TogglePort(port_);
        return finish(report);
    }

private:
    // " (/dev/ttyS0)" when the line's port name does not already say it.
    std::string otherSpelling(const std::string& device) const;
    // On a raw TCP port, what the bytes from the server say of a failure:
    // Telnet negotiation, as an RFC 2217 port named tcp:// sends; else empty.
    std::string rawServerLine(const CommandReport& report) const;

    PortAddress port_;
    std::ostream& out_;
    std::ostream& err_;
    TRIComm comm_;
    CommandState state_;
    ConsoleView view_;
    CardCommands commands_;
    ProtocolChoice protocols_ = ProtocolChoice::Auto;
    int writesSent_ = 0;
    std::optional<HistoryEntry> kept_;
    int writesWhenKept_ = 0;
    std::string heard_;  // the first bytes from a raw TCP port, received or drained
};
