#include "card_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pty_master.h"
#include "simulator_wire.h"
#include "text_frames.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int BitsPerByte = 10;  // start bit, 8 data bits, stop bit

// A frame that stops arriving for this long is abandoned; at 2400 baud the
// next byte of a frame is due within 5 ms, but a tool that writes a frame in
// pieces on a loaded machine may leave gaps far longer than that.
constexpr auto PartialFrameTimeout = milliseconds(300);

constexpr int SplitPieces = 3;
// Small enough that a whole split reply still lands inside the tool's
// shortest read deadline (10 ms a byte).
constexpr auto SplitGap = milliseconds(15);
constexpr auto NoiseInterval = milliseconds(5);
constexpr std::uint8_t NoiseByte = 0x55;
const Bytes GarbageBytes = {0xFF, 0x00, 0x55};
constexpr int SurplusRepeats = 4;  // 32 bytes: more than any read limit leaves over
constexpr auto SlowByteGap = milliseconds(10);
// Before a hang-up mid-reply: the half sent has reached the tool.
constexpr auto HangUpPause = milliseconds(250);
// LateTail: what follows a reply, and when. Digits and a "~", as the tail a
// longer acknowledgement would leave, so a read that took it would fail.
constexpr auto LateTailGap = milliseconds(30);
// A card sends its tail on its own clock; this thread, held off the CPU,
// may wake well after. Later than this, the tail is not sent at all: on the
// card's clock it came while a sound tool was still draining, and sent now it
// would land after the tool's next request, where no card's would.
constexpr auto LateTailSlack = milliseconds(5);
const Bytes LateTailBytes = {'2', '3', '4', 0xCA, '~'};
constexpr std::uint8_t StreamByte = 0x01;

int BaudOf(speed_t speed)
{
    switch (speed) {
    case B2400:
        return TextBaud;
    case B9600:
        return ModbusBaud;
    default:
        return 0;
    }
}

}  // namespace

CardSimulator::CardSimulator(SimulatorOptions options)
    : options_(std::move(options)), block_(DefaultBlock()), faults_(options_.faults)
{
    LoadCrcTables(tables_);
}

CardSimulator::~CardSimulator() { stop(); }

// The card's factory settings are the values a freshly built window shows, so
// a Poll of a new card changes nothing and the window's first Update All
// sends the card its own defaults back: relay sources 0..3, every contact
// normally open, the constant 0x01, input signal time 3 s, shutdown delay
// 30 s, input usage 0 (remote shutdown), the zero byte, and the summary words
// 0xFFFE and 0x800C.
Bytes CardSimulator::DefaultBlock()
{
    return {0x00, 0x01, 0x02, 0x03, 0x01, 0x03, 0x00, 0x1E, 0x00, 0x00, 0xFF, 0xFE, 0x80, 0x0C};
}

bool CardSimulator::start()
{
    if (thread_.joinable() && !hungUp_)
        return true;
    stop();
    stopping_ = false;
    hungUp_ = false;

    master_ = OpenPtyMaster(slavePath_);
    if (master_ < 0)
        return false;
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        closePty();
        return false;
    }
    // Raw until the tool sets its own line: a fresh pty echoes, and the echo
    // of our own bytes would come back as requests.
    termios tio{};
    if (tcgetattr(slave_, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
    }
    // Writes never block the answering thread: noise with nobody reading is
    // dropped once the queue is full, replies wait in poll().
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    pending_.clear();
    pendingBaud_ = 0;
    epoch_ = Clock::now();
    nextNoise_ = epoch_;
    thread_ = std::thread([this] { run(); });
    // A card keeps its own time whatever the machine does: the answering
    // thread asks for real-time scheduling, at the lowest priority, where the
    // system grants it (a loaded machine held it off the CPU for 400 ms in
    // the middle of a reply). Refused, it runs as any thread does.
    sched_param realtime{};
    realtime.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &realtime);
    return true;
}

void CardSimulator::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    closePty();
}

void CardSimulator::closePty()
{
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    master_ = slave_ = -1;
}

Bytes CardSimulator::block() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return block_;
}

void CardSimulator::setBlock(const Bytes& block)
{
    std::lock_guard<std::mutex> lock(mutex_);
    block_ = block;
    block_.resize(SettingBlockSize, 0);
}

void CardSimulator::setFaults(std::set<Fault> faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = std::move(faults);
}

std::vector<Bytes> CardSimulator::framesReceived() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

void CardSimulator::clearFrames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}

bool CardSimulator::hasFault(Fault fault) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_.count(fault) != 0;
}

// The master and the slave share one termios on Linux, so the slave we hold
// shows the baud that the tool set with tcsetattr.
int CardSimulator::lineBaud() const
{
    termios tio{};
    if (slave_ < 0 || tcgetattr(slave_, &tio) != 0)
        return 0;
    return BaudOf(cfgetospeed(&tio));
}

void CardSimulator::run()
{
    std::uint8_t chunk[256];
    while (!stopping_ && !hungUp_ && master_ >= 0) {
        // The tool marks the port exclusive. A pty keeps that mark after the
        // tool closes (the slave lives on while the master is open), which
        // would refuse its next open to anyone without CAP_SYS_ADMIN. The
        // tool's flock still keeps a second program out.
        ioctl(slave_, TIOCNXCL);

        pollfd pfd{master_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(NoiseInterval.count()));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && (pfd.revents & POLLIN)) {
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n > 0)
                receive(chunk, static_cast<int>(n));
        } else if (ready > 0) {
            std::this_thread::sleep_for(NoiseInterval);  // hang-up or error without data
        }
        expirePartialFrame();
        if (hasFault(Fault::NoisyLine))
            sendNoise();
        if (streaming_)
            sendStream();
    }
}

void CardSimulator::receive(const std::uint8_t* bytes, int count)
{
    const int baud = lineBaud();
    if (baud != pendingBaud_) {
        pending_.clear();  // the tool reopened at another rate: start afresh
        pendingBaud_ = baud;
    }
    if (baud == 0) {
        trace("?? ignored at an unknown baud", 0, Bytes(bytes, bytes + count));
        return;
    }
    pending_.insert(pending_.end(), bytes, bytes + count);
    lastByte_ = Clock::now();
    if (baud == TextBaud)
        parseText();
    else
        parseModbus();
}

void CardSimulator::expirePartialFrame()
{
    if (pending_.empty() || Clock::now() - lastByte_ < PartialFrameTimeout)
        return;
    trace("<- dropped partial frame", pendingBaud_, pending_);
    pending_.clear();
}

void CardSimulator::recordFrame(const Bytes& frame, int baud)
{
    trace("<-", baud, frame);
    answerBytes_ = 0;
    streaming_ = false;  // a request stops the stream; the answer may start it again
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(frame);
    }
    echoRequest(frame, baud);
}

// The adapter hands back what the tool sent, at the line's rate, before the
// card has said anything.
void CardSimulator::echoRequest(const Bytes& frame, int baud)
{
    if (!hasFault(Fault::AdapterEcho) && !hasFault(Fault::EchoOnly))
        return;
    trace("-> echo", baud, frame);
    const auto byteTime = microseconds(1000000LL * BitsPerByte / baud);
    auto due = Clock::now();
    for (std::size_t at = 0; at < frame.size() && !stopping_; ++at) {
        due += byteTime;
        std::this_thread::sleep_until(due);
        if (!writeAll(&frame[at], 1))
            return;
    }
}

// Whether the card keeps quiet: told to, or only an echoing adapter is there.
bool CardSimulator::silent(Fault protocolSilent) const
{
    return hasFault(Fault::Silent) || hasFault(Fault::EchoOnly) || hasFault(protocolSilent);
}

void CardSimulator::send(Bytes reply, int baud, bool modbus)
{
    if (hasFault(Fault::Garbage)) {
        reply.insert(reply.begin(), GarbageBytes.begin(), GarbageBytes.end());
        reply.insert(reply.end(), GarbageBytes.begin(), GarbageBytes.end());
    }
    if (hasFault(Fault::LongReply)) {
        // Surplus that looks like an acknowledgement, so a tool that took
        // stale bytes for its next reply would be fooled visibly.
        const Bytes surplus = modbus ? Bytes{0x01, 0x10, 0x03, 0x09, 0x00, 0x0C, 0x10, 0x4A} : BytesOf(SetAck);
        for (int i = 0; i < SurplusRepeats; ++i)
            reply.insert(reply.end(), surplus.begin(), surplus.end());
    }
    const bool hangUpMidway = hasFault(Fault::HangUpMidReply);
    if (hangUpMidway)
        reply.resize(reply.size() / 2);
    const bool stream = hasFault(Fault::EndlessStream);
    if (stream)
        reply.resize(1);
    if (!waitLatency())
        return;
    trace("->", baud, reply);

    const int pieces = hasFault(Fault::SplitReply) ? SplitPieces : 1;
    const std::size_t pieceSize = (reply.size() + static_cast<std::size_t>(pieces) - 1) / static_cast<std::size_t>(pieces);
    const bool slow = hasFault(Fault::SlowBytes);
    const auto byteTime = slow ? microseconds(SlowByteGap) : microseconds(1000000LL * BitsPerByte / baud);
    auto due = Clock::now();
    for (std::size_t at = 0; at < reply.size() && !stopping_;) {
        const std::size_t end = std::min(reply.size(), at + pieceSize);
        if (options_.pace || slow) {
            for (; at < end && !stopping_; ++at) {
                due += byteTime;
                std::this_thread::sleep_until(due);
                if (rateChanged(baud))
                    return;
                if (!writeAll(&reply[at], 1))
                    return;
            }
        } else {
            if (rateChanged(baud) || !writeAll(&reply[at], end - at))
                return;
            at = end;
        }
        if (at < reply.size()) {
            std::this_thread::sleep_for(SplitGap);
            due = Clock::now();
        }
    }
    if (hasFault(Fault::LateTail) && !stopping_) {
        const auto tailDue = Clock::now() + LateTailGap;
        std::this_thread::sleep_until(tailDue);
        if (Clock::now() - tailDue > LateTailSlack) {
            ++tailsDropped_;
            trace("-- woken too late for the tail, which is dropped", baud, LateTailBytes);
        } else if (!rateChanged(baud) && writeAll(LateTailBytes.data(), LateTailBytes.size())) {
            ++tailsSent_;
            trace("-> tail", baud, LateTailBytes);
        }
    }
    if (hangUpMidway) {
        std::this_thread::sleep_for(HangUpPause);
        hangUp();
    } else if (stream) {
        streaming_ = true;
        streamFrom_ = Clock::now();
        streamSent_ = 0;
    }
}

// The tool has reopened the line at another rate (its other protocol's)
// while a reply was still going out. On a real line the rest would arrive at
// once as noise for the tool's drain to take; this thread, held off the CPU
// on a loaded machine, could leave it gaps longer than the drain's quiet
// window and land it after the next request instead. So the rest is dropped.
//
// A line the tool has let go (its settings put back as it found them, at no
// card rate) still carries the rest, as a real line would to whoever opens
// it next.
bool CardSimulator::rateChanged(int baud) const
{
    const int now = lineBaud();
    if (now == baud || now == 0)
        return false;
    trace("-- rate changed, rest of the reply dropped", baud, {});
    return true;
}

// The card thinks before it answers; false when stopped meanwhile.
bool CardSimulator::waitLatency()
{
    const auto due = Clock::now() + milliseconds(options_.latencyMs);
    while (!stopping_ && Clock::now() < due)
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), milliseconds(20)));
    return !stopping_;
}

bool CardSimulator::writeAll(const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0 && !stopping_) {
        const ssize_t n = ::write(master_, bytes, count);
        if (n > 0) {
            answerBytes_ += n;
            bytes += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd pfd{master_, POLLOUT, 0};
        if (::poll(&pfd, 1, 100) < 0 && errno != EINTR)
            return false;
    }
    return count == 0;
}

void CardSimulator::sendNoise()
{
    const auto now = Clock::now();
    if (now < nextNoise_)
        return;
    nextNoise_ = now + NoiseInterval;
    // Dropped when the queue is full: nobody is reading.
    const ssize_t written = ::write(master_, &NoiseByte, 1);
    (void)written;
}

// EndlessStream: the bytes due by now at the line's rate, dropped when the
// queue is full (nobody is reading).
void CardSimulator::sendStream()
{
    const int baud = lineBaud();
    if (baud == 0)
        return;
    const auto elapsed = std::chrono::duration_cast<microseconds>(Clock::now() - streamFrom_).count();
    const long due = static_cast<long>(elapsed * baud / (1000000LL * BitsPerByte));
    for (; streamSent_ < due; ++streamSent_) {
        const ssize_t written = ::write(master_, &StreamByte, 1);
        if (written != 1) {
            streamSent_ = due;
            break;
        }
    }
}

void CardSimulator::hangUp()
{
    trace("-- hang-up", lineBaud(), {});
    hungUp_ = true;
    // Our slave first: the tool sees the hang-up when the master closes, and
    // by then both our ends are gone, as a caller that counts them expects.
    {
        std::lock_guard<std::mutex> lock(mutex_);  // lastAnswerQueued asks it
        ::close(slave_);
        slave_ = -1;
    }
    closePty();
}

bool CardSimulator::lastAnswerQueued() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int queued = 0;
    if (slave_ < 0 || ioctl(slave_, FIONREAD, &queued) != 0)
        return true;  // no line left to wait on
    return queued >= answerBytes_;
}

void CardSimulator::trace(const char* direction, int baud, const Bytes& bytes) const
{
    if (!options_.trace)
        return;
    const double seconds = std::chrono::duration<double>(Clock::now() - epoch_).count();
    std::fprintf(stderr, "%9.3f %s %d %s\n", seconds, direction, baud, HexString(bytes).c_str());
    std::fflush(stderr);
}
