/*
 * Turns link traces and notes into text lines held in a bounded deque. The trace callbacks and
 * note() call stamp(), which first adds a day line if the date has changed, and then add(), which
 * appends and trims. A reader keeps its own position and passes it to since(), which compares it
 * with the running count added_; neither trimming nor clearing lowers that count.
 */
#include "activity_log.h"

#include "report_words.h"
#include "trace_lines.h"

void ActivityLog::watch(TRIComm& comm)
{
    // The callbacks hold `this`, so the log must outlive their use. stamp() runs while the
    // argument is built, so a day line lands ahead of the frame's own line.
    comm.SetTrace([this](TRIComm::Direction direction, const std::uint8_t* bytes, int count) {
        add(TraceLine(stamp(), direction, bytes, count));
    });
    comm.SetOpenTrace([this](const std::string& device, int baud, const ModemLines& lines, TRIComm::OpenKind kind,
                             const std::string& security) {
        add(OpenTraceLine(stamp(), device, baud, lines, kind, security));
    });
    comm.SetCloseTrace([this](const std::string& device, bool gone) {
        note("CLOSE " + device + (gone ? ", the device went away" : ""));
    });
}

namespace {

std::string DayLine(const std::string& day) { return "---- " + day + " ----"; }

// The day a day line names ("---- 2026-12-18 ----"); empty for any other line.
std::string DayOf(const std::string& line)
{
    // The marks before and after the day take 5 characters each, hence the 10. The marker for
    // dropped lines has the same ends, but the spaces inside it rule it out.
    const std::string day = line.size() > 10 ? line.substr(5, line.size() - 10) : std::string();
    return !day.empty() && line == DayLine(day) && day.find(' ') == std::string::npos ? day : std::string();
}

}  // namespace

std::chrono::system_clock::time_point ActivityLog::stamp()
{
    const auto now = clock_();
    // The lines carry the time of day only; the day stands above them.
    if (std::string day = LocalDate(now); day != day_) {
        day_ = day;
        add(DayLine(day));
    }
    return now;
}

void ActivityLog::note(const std::string& text)
{
    const auto now = stamp();
    add(TraceStamp(now) + " " + text);
}

namespace {

std::string DroppedLine(std::size_t dropped)
{
    return "---- " + std::to_string(dropped) + " older lines dropped: the log keeps the last " +
           std::to_string(ActivityLog::Kept) + " ----";
}

}  // namespace

void ActivityLog::add(std::string line)
{
    lines_.push_back(std::move(line));
    ++added_;
    if (lines_.size() <= Kept)
        return;
    // Once dropped_ is above 0 the front line is the marker. At 10001 lines the two oldest go and
    // a marker saying 2 comes in, leaving 10000; the next line replaces the marker, drops one more
    // and makes it 3.
    if (dropped_ > 0) {
        lines_.pop_front();  // the old marker
    } else {
        lines_.pop_front();  // the marker takes the place of one more old line
        ++dropped_;
    }
    lines_.pop_front();
    ++dropped_;
    lines_.push_front(DroppedLine(dropped_));
}

// `other` must be a different log, since add() changes lines_ during the walk.
void ActivityLog::takeFrom(ActivityLog& other)
{
    for (std::string& line : other.lines_) {
        if (const std::string day = DayOf(line); !day.empty()) {
            if (day == day_)
                continue;
            // Later stamps here compare with the day of the lines moved in, so the same day is not
            // announced twice.
            day_ = day;
        }
        add(std::move(line));
    }
    other.clear();
}

void ActivityLog::clear()
{
    lines_.clear();
    cleared_ = added_;
    dropped_ = 0;
    // Makes the next stamped line bring its day line again, as the old one went with the rest.
    day_.clear();
}

std::vector<std::string> ActivityLog::since(std::size_t& seen) const
{
    if (seen < cleared_)
        seen = cleared_;
    // With `seen` at 100 and added_ at 103 the last 3 lines are returned. The cap covers lines
    // trimmed before they were read.
    const std::size_t fresh = std::min(added_ - seen, lines_.size());
    seen = added_;
    return {lines_.end() - static_cast<std::ptrdiff_t>(fresh), lines_.end()};
}

std::string ActivityLog::text() const
{
    std::string text;
    for (const std::string& line : lines_)
        text += line + "\n";
    return text;
}

std::vector<std::string> ReportNotes(const CommandReport& report)
{
    std::vector<std::string> notes;
    for (const ReportLine& line : ReportLines(report))
        if (line.fact != ReportFact::OtherStation)
            notes.push_back(line.words);
    return notes;
}
