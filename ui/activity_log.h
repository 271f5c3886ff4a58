#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "command_report.h"
#include "tricomm.h"

// The window's record of what it did: each command, every frame and open in
// the lines --trace prints, and each outcome with what the CLI would add.
// Free of the toolkit. Lines are only stored while a command runs; the log
// window shows them once it ends, so keeping the log costs an exchange
// nothing but the line itself.
class ActivityLog {
public:
    // The oldest lines go first; the first kept line then says how many went.
    static constexpr std::size_t Kept = 10000;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Every frame, open, rate change and close on this link from now on.
    void watch(TRIComm& comm);
    // A line of its own, stamped now.
    void note(const std::string& text);
    void add(std::string line);
    void clear();
    // Moves another log's lines here, its day lines only where the day changes here.
    void takeFrom(ActivityLog& other);
    // The time lines are stamped with; the system's clock unless a test sets one.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Lines dropped past Kept since the last clear.
    std::size_t dropped() const { return dropped_; }

    const std::deque<std::string>& lines() const { return lines_; }
    // Lines added since `seen` was last returned; `seen` moves on. All of the
    // kept lines after a clear or when more than Kept came meanwhile.
    std::vector<std::string> since(std::size_t& seen) const;
    std::size_t added() const { return added_; }
    // The kept lines, one a line, for a file.
    std::string text() const;

private:
    // The time of a line about to be added, with a date line before it when
    // the day is not the one of the line before.
    std::chrono::system_clock::time_point stamp();

    std::deque<std::string> lines_;
    Clock clock_ = [] { return std::chrono::system_clock::now(); };
    std::string day_;           // of the last stamped line
    std::size_t dropped_ = 0;   // lines dropped past Kept; the first kept line says so
    std::size_t added_ = 0;    // every line ever added
    std::size_t cleared_ = 0;  // `added_` at the last clear
};

// What the log adds to the status text: the report's lines (report_words.h)
// but the other station's, which the log has always left to the outcome.
std::vector<std::string> ReportNotes(const CommandReport& report);
