#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "card_commands.h"
#include "card_record.h"
#include "crc16.h"
#include "port_address.h"
#include "port_threads.h"

// Find Card: the Poll exchanges alone (text at 2400 baud, then Modbus RTU at
// 9600) on several ports at once, each port on its own thread with its own
// link, but for a port the caller already holds open, which is probed through
// that link and stays held. Never a write.

struct CardFinding {
    PortAddress port;
    CommandOutcome outcome = CommandOutcome::NoReply;
    CardProtocol protocol = CardProtocol::None;
    CardRecord settings;   // what the card holds, when it answered
    CommandReport report;  // why no card answered, when none did
};

// "text protocol at 2400 baud: RELAY1 ... " for a card that answered; empty
// otherwise.
std::string FindingLine(const CardFinding& finding);
// The same in a few words: "text protocol, confirm 7 s, delay 300 s".
std::string FindingSummary(const CardFinding& finding);
// Why no card answered on the port, as `scan` says it: "no card answered
// (text protocol at 2400 baud, Modbus RTU at 9600 baud)"; empty for a card
// that answered.
std::string FindingCause(const CardFinding& finding);

// A port the caller holds open: its link and the state the toggle keeps.
struct HeldLink {
    PortAddress port;
    TRIComm* comm = nullptr;
    CommandState* state = nullptr;
};

class CardSearch {
public:
    // Called on a port's thread with the link it probes through, before the
    // probe: a log may watch the link there.
    using LinkWatch = std::function<void(std::size_t index, TRIComm& comm)>;

    // Starts at once; `sleep` is the exchanges' wait (by default the link's
    // Wait), cut short by cancel(). A port of `ports` that is `held.port`
    // goes through `held.comm`, which no other thread uses meanwhile.
    CardSearch(std::vector<PortAddress> ports, const CRC16& tables, SleepFn sleep = {}, LinkWatch watch = {},
               HeldLink held = {});
    // Cancels and waits for every port.
    ~CardSearch();
    CardSearch(const CardSearch&) = delete;
    CardSearch& operator=(const CardSearch&) = delete;

    int portCount() const { return static_cast<int>(findings_.size()); }
    // Ports done so far; any thread may ask.
    int done() const { return done_.load(); }
    bool finished() const { return done() == portCount(); }
    // The running exchanges end at their next wait.
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_.load(); }
    // One per port, in the ports' order; read only once finished().
    const std::vector<CardFinding>& findings() const { return findings_; }

private:
    void search(std::size_t index, const CRC16& tables);

    std::vector<CardFinding> findings_;
    SleepFn sleep_;
    LinkWatch watch_;
    HeldLink held_;
    std::atomic<int> done_{0};
    std::atomic<bool> cancelled_{false};
    PortThreads threads_;  // last: its threads end before the rest goes
};
