// The link's rules, the same on every platform and transport: staging,
// per-byte deadlines, the drain's bound, tracing and what a lost device means.
#include "tricomm.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "deadline.h"
#include "transports.h"

PortIo LinkPort::wait(int timeoutMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return PortIo::Ok;
}

TRIComm::~TRIComm()
{
    closeTrace_ = nullptr;  // whoever watched may be gone before the link
    Close();
}

// A failed open or rate change: no port held, a loss before still reported.
OpenResult TRIComm::failed(OpenFailure failure)
{
    failure.deviceServer = opened_.scheme() != PortScheme::Serial;
    return {opened_, {}, failure, disconnected_};
}

OpenResult TRIComm::Open(const PortAddress& port, int baud)
{
    Close();
    lastAddress_ = port;
    opened_ = port.resolved();
    capabilities_ = {};
    const std::string device = opened_.device();
    if (device.empty())
        return failed({OpenFailureKind::Missing, "no device named"});
    const TransportOpener open = TransportFor(opened_.scheme());
    if (!opened_.networkProblem().empty() || !open)
        return failed({OpenFailureKind::BadName, opened_.networkProblem()});
    OpenFailure failure;
    PortHandle = open(opened_, baud, failure);
    if (!PortHandle)
        return failed(failure);
    capabilities_ = PortHandle->capabilities();
    baud_ = baud;
    disconnected_ = false;
    if (openTrace_)
        openTrace_(device, baud, PortHandle->linesAtOpen(), OpenKind::Opened, PortHandle->securityAtOpen());
    return {opened_, capabilities_, {}, false};
}

OpenResult TRIComm::ChangeRate(int baud)
{
    if (!PortHandle || !capabilities_.changesRate)
        return Open(lastAddress_, baud);
    OpenFailure failure;
    switch (PortHandle->changeRate(baud, failure)) {
    case RateChange::Done:
        baud_ = baud;
        if (openTrace_)
            openTrace_(opened_.device(), baud, PortHandle->linesAtOpen(), OpenKind::RateChanged,
                       PortHandle->securityAtOpen());
        return {opened_, capabilities_, {}, false};
    case RateChange::Failed:
        letGo(false);
        return failed(failure);
    case RateChange::Unsupported:
        break;
    }
    return Open(lastAddress_, baud);
}

void TRIComm::Close()
{
    letGo(false);
    heldCount_ = 0;
}

void TRIComm::letGo(bool gone)
{
    if (!PortHandle)
        return;
    PortHandle.reset();
    if (closeTrace_)
        closeTrace_(opened_.device(), gone);
}

// The device is gone: let it go now, so the system can hand its name to the
// device when it comes back, and nothing touches a dead handle again.
void TRIComm::lost()
{
    letGo(true);
    disconnected_ = true;
}

PortIo TRIComm::Write(const std::uint8_t* bytes, int count)
{
    if (!PortHandle || count <= 0)
        return stillHeld();
    if (beforeSend_)
        beforeSend_(bytes, count);
    if (PortHandle->write(bytes, count, WriteMsPerByte * count) == PortIo::Gone) {
        lost();  // nothing left: nothing to trace as sent
        return PortIo::Gone;
    }
    // Traced once the write is over, so its time is when the frame left.
    trace(Direction::Sent, bytes, count);
    return PortIo::Ok;
}

ReadOutcome TRIComm::Read(std::uint8_t* dest, int& count)
{
    if (!readRaw(dest, count))
        return {false, stillHeld()};
    trace(Direction::Received, dest, count);
    return {true, stillHeld()};
}

bool TRIComm::readRaw(std::uint8_t* dest, int& count)
{
    if (count <= 0 || (!PortHandle && heldCount_ == 0))
        return false;
    const int wanted = count < StagingSize ? count : StagingSize;
    int got = takeHeld(staging_, wanted);
    if (got < wanted && PortHandle) {
        int more = 0;
        if (PortHandle->read(staging_ + got, wanted - got, ReadMsPerByte * wanted, more) == PortIo::Gone)
            lost();
        got += more;
    }
    return deliver(dest, count, got);
}

// Moves up to `most` of the bytes Wait took in to dest; how many.
int TRIComm::takeHeld(std::uint8_t* dest, int most)
{
    const int taken = heldCount_ < most ? heldCount_ : most;
    if (taken <= 0)
        return 0;
    std::memcpy(dest, held_, static_cast<size_t>(taken));
    heldCount_ -= taken;
    std::memmove(held_, held_ + taken, static_cast<size_t>(heldCount_));
    return taken;
}

// Copies what came into dest; false, with dest and count untouched, when nothing did.
bool TRIComm::deliver(std::uint8_t* dest, int& count, int got)
{
    if (got <= 0)
        return false;
    std::memcpy(dest, staging_, static_cast<size_t>(got));
    count = got;
    return true;
}

ReadOutcome TRIComm::ReadReply(std::uint8_t* dest, int& count, int timeoutMs, const ReplyWanted& wanted)
{
    if (count <= 0 || (!PortHandle && heldCount_ == 0))
        return {false, stillHeld()};
    const auto deadline = DeadlineIn(timeoutMs);
    const int limit = count < StagingSize ? count : StagingSize;
    int got = takeHeld(staging_, limit);
    for (;;) {
        int want = wanted(staging_, got);
        want = want < limit ? want : limit;
        if (got >= want || !PortHandle)
            break;  // complete, or all there is
        // Only as many as the reply is known to hold: a byte beyond it
        // belongs to whatever follows and stays for the next drain.
        int arrived = 0;
        const PortIo io = PortHandle->read(staging_ + got, want - got, MsLeft(deadline), arrived);
        got += arrived;
        if (io == PortIo::Gone) {
            lost();
            break;
        }
        if (got < want)
            break;  // the deadline
    }
    if (!deliver(dest, count, got))
        return {false, stillHeld()};
    trace(Direction::Received, dest, count);
    return {true, stillHeld()};
}

int TRIComm::DrainQuietMs(int baud)
{
    const int characterMs = baud > 0 ? (10 * 1000 + baud - 1) / baud : ReadMsPerByte;
    return 2 * AdapterLatencyMs + 2 * characterMs;
}

PortIo TRIComm::Drain()
{
    const auto deadline = DeadlineIn(DrainLimitMs);
    const int quietMs = DrainQuietMs(baud_);
    // Single-byte reads, each waiting at most the quiet window; the bytes
    // are traced in runs rather than one line each.
    std::uint8_t scratch[64];
    int held = 0;
    if (heldCount_ > 0)
        trace(Direction::Drained, held_, heldCount_);
    heldCount_ = 0;
    if (PortHandle)
        PortHandle->purgeInput();
    for (int drained = 0; PortHandle && drained < DrainLimitBytes && Clock::now() < deadline; ++drained) {
        int one = 0;
        if (PortHandle->read(scratch + held, 1, quietMs, one) == PortIo::Gone)
            lost();
        if (one == 0)
            break;
        if (++held == static_cast<int>(sizeof scratch)) {
            trace(Direction::Drained, scratch, held);
            held = 0;
        }
    }
    if (held > 0)
        trace(Direction::Drained, scratch, held);
    return stillHeld();
}

PortIo TRIComm::Wait(int ms)
{
    if (!PortHandle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return PortIo::Gone;
    }
    const auto deadline = DeadlineIn(ms);
    PortIo io = PortIo::Ok;
    while (io == PortIo::Ok && MsLeft(deadline) > 0) {
        if (heldCount_ == StagingSize) {
            io = PortHandle->wait(MsLeft(deadline));  // a line that never stops: the rest stays queued
            break;
        }
        int got = 0;
        io = PortHandle->read(held_ + heldCount_, StagingSize - heldCount_, MsLeft(deadline), got);
        heldCount_ += got;
    }
    if (io == PortIo::Gone)
        lost();
    return io;
}

void TRIComm::ClearDTR()
{
    if (PortHandle)
        PortHandle->clearDtr();
}

void TRIComm::trace(Direction direction, const std::uint8_t* bytes, int count) const
{
    if (trace_)
        trace_(direction, bytes, count);
}
