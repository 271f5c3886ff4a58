#include "card_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modbus_frames.h"
#include "text_frames.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int TextBaud = 2400;
constexpr int ModbusBaud = 9600;
constexpr int BitsPerByte = 10;  // start bit, 8 data bits, stop bit

// A frame that stops arriving for this long is abandoned; at 2400 baud the
// next byte of a frame is due within 5 ms.
constexpr auto PartialFrameTimeout = milliseconds(100);
constexpr int MaxTextLength = 64;  // longest length field taken as a frame
constexpr std::size_t MaxPendingModbus = 512;

constexpr int SplitPieces = 3;
// Small enough that a whole split reply still lands inside the tool's
// shortest read deadline (10 ms a byte).
constexpr auto SplitGap = milliseconds(15);
constexpr auto NoiseInterval = milliseconds(5);
constexpr std::uint8_t NoiseByte = 0x55;
const Bytes GarbageBytes = {0xFF, 0x00, 0x55};
constexpr int SurplusRepeats = 4;  // 32 bytes: more than any read limit leaves over

constexpr std::uint8_t MbReadHolding = 0x03;
constexpr std::uint8_t MbWriteMultiple = 0x10;
constexpr std::uint8_t MbIllegalFunction = 0x01;
constexpr std::uint8_t MbIllegalAddress = 0x02;
constexpr std::uint8_t MbIllegalValue = 0x03;
constexpr std::uint8_t MbDeviceFailure = 0x04;
constexpr std::uint16_t LastRegister = FirstRegister + RegisterCount - 1;

// Set acknowledgement: "D" at byte 3, "1" at bytes 6 and 7 (a length field of
// 001 and one data byte "1"); the refusal carries "E" and "0" instead.
const char* const SetAck = "~00D0011";
const char* const SetRefusal = "~00E0010";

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

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

void Put16(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::uint16_t Get16(const Bytes& frame, std::size_t at)
{
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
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

std::vector<std::uint16_t> CardSimulator::RegistersFromBlock(const Bytes& block)
{
    std::vector<std::uint16_t> regs(RegisterCount, 0);
    for (int relay = 0; relay < 4; ++relay) {
        const std::uint8_t b = block[relay];
        regs[relay] = static_cast<std::uint16_t>((b >> 7) << 8 | (b & 0x7F));
    }
    regs[0x030F - FirstRegister] = block[5];
    regs[0x0310 - FirstRegister] = static_cast<std::uint16_t>(block[6] << 8 | block[7]);
    regs[0x0312 - FirstRegister] = block[8];
    regs[0x0313 - FirstRegister] = static_cast<std::uint16_t>(block[10] << 8 | block[11]);
    regs[0x0314 - FirstRegister] = static_cast<std::uint16_t>(block[12] << 8 | block[13]);
    return regs;
}

namespace {

// Writes one register into the block; the registers that carry nothing
// (0x030D, 0x030E, 0x0311) are accepted and dropped.
void ApplyRegister(Bytes& block, std::uint16_t reg, std::uint16_t value)
{
    const std::uint8_t high = static_cast<std::uint8_t>(value >> 8);
    const std::uint8_t low = static_cast<std::uint8_t>(value & 0xFF);
    if (reg >= 0x0309 && reg <= 0x030C) {
        block[reg - 0x0309] = static_cast<std::uint8_t>((high != 0 ? 0x80 : 0x00) | (low & 0x7F));
        return;
    }
    switch (reg) {
    case 0x030F:
        block[5] = low;
        break;
    case 0x0310:
        block[6] = high;
        block[7] = low;
        break;
    case 0x0312:
        block[8] = low;
        break;
    case 0x0313:
        block[10] = high;
        block[11] = low;
        break;
    case 0x0314:
        block[12] = high;
        block[13] = low;
        break;
    default:
        break;
    }
}

struct FaultNameEntry {
    Fault fault;
    const char* name;
};

const FaultNameEntry FaultNames[] = {
    {Fault::Silent, "silent"},
    {Fault::BadChecksum, "bad-checksum"},
    {Fault::BadHeader, "bad-header"},
    {Fault::RejectSets, "reject-sets"},
    {Fault::ShortReply, "short-reply"},
    {Fault::SplitReply, "split-reply"},
    {Fault::NoisyLine, "noisy-line"},
    {Fault::CloseMidExchange, "close-mid-exchange"},
    {Fault::Garbage, "garbage"},
    {Fault::LongReply, "long-reply"},
    {Fault::ModbusSilent, "modbus-silent"},
    {Fault::ModbusBadCrc, "modbus-bad-crc"},
    {Fault::ModbusWrongStation, "modbus-wrong-station"},
    {Fault::ModbusException, "modbus-exception"},
    {Fault::ModbusWrongEcho, "modbus-wrong-echo"},
    {Fault::KeepOldValues, "keep-old-values"},
};

}  // namespace

const char* CardSimulator::FaultName(Fault fault)
{
    for (const auto& entry : FaultNames)
        if (entry.fault == fault)
            return entry.name;
    return "?";
}

std::optional<Fault> CardSimulator::FaultFromName(const std::string& name)
{
    for (const auto& entry : FaultNames)
        if (name == entry.name)
            return entry.fault;
    return std::nullopt;
}

std::vector<Fault> CardSimulator::AllFaults()
{
    std::vector<Fault> all;
    for (const auto& entry : FaultNames)
        all.push_back(entry.fault);
    return all;
}

bool CardSimulator::start()
{
    if (thread_.joinable() && !hungUp_)
        return true;
    stop();
    stopping_ = false;
    hungUp_ = false;

    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return false;
    const char* name = nullptr;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || !(name = ptsname(master_))) {
        closePty();
        return false;
    }
    slavePath_ = name;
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

// "~", two address characters, the type letter, a three-digit length of what
// follows (command word, data, checksum). Anything before a "~" is noise; a
// header that cannot be a frame gives up its "~" and the search goes on.
void CardSimulator::parseText()
{
    while (!stopping_ && !hungUp_) {
        std::size_t start = 0;
        while (start < pending_.size() && pending_[start] != '~')
            ++start;
        if (start > 0) {
            trace("<- skipped", TextBaud, Bytes(pending_.begin(), pending_.begin() + static_cast<long>(start)));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(start));
        }
        if (pending_.size() < 7)
            return;
        int length = -1;
        if (IsDigit(pending_[4]) && IsDigit(pending_[5]) && IsDigit(pending_[6]))
            length = (pending_[4] - '0') * 100 + (pending_[5] - '0') * 10 + (pending_[6] - '0');
        if (length < 3 || length > MaxTextLength) {
            pending_.erase(pending_.begin());
            continue;
        }
        const std::size_t total = 7 + static_cast<std::size_t>(length);
        if (pending_.size() < total)
            return;
        const Bytes frame(pending_.begin(), pending_.begin() + static_cast<long>(total));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(total));
        recordFrame(frame, TextBaud);
        answerText(frame);
    }
}

// RTU frames are told apart by their length, known from the function code,
// and confirmed by the CRC. A head that fails its CRC gives up its first byte;
// a head still waiting for bytes gives way to a whole frame found behind it.
void CardSimulator::parseModbus()
{
    if (pending_.size() > MaxPendingModbus)
        pending_.erase(pending_.begin(), pending_.end() - static_cast<long>(MaxPendingModbus));
    while (!stopping_ && !hungUp_ && pending_.size() >= 4) {
        const long length = modbusFrameAt(0);
        if (length < 0) {
            trace("<- bad CRC, skipped", ModbusBaud, Bytes(1, pending_[0]));
            pending_.erase(pending_.begin());
            continue;
        }
        if (length == 0) {
            std::size_t later = 1;
            while (later + 4 <= pending_.size() && modbusFrameAt(later) <= 0)
                ++later;
            if (later + 4 > pending_.size())
                return;  // more may come; the time-out drops it otherwise
            trace("<- skipped", ModbusBaud, Bytes(pending_.begin(), pending_.begin() + static_cast<long>(later)));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(later));
            continue;
        }
        const Bytes frame(pending_.begin(), pending_.begin() + length);
        pending_.erase(pending_.begin(), pending_.begin() + length);
        recordFrame(frame, ModbusBaud);
        answerModbus(frame);
    }
}

// Length of the frame starting at `at`: 0 while incomplete (or of an unknown
// function with no CRC in sight yet), -1 when its CRC does not match.
long CardSimulator::modbusFrameAt(std::size_t at) const
{
    const std::uint8_t* p = pending_.data() + at;
    const std::size_t have = pending_.size() - at;
    auto crcMatches = [&](std::size_t n) {
        const std::uint16_t crc = ModbusCrc(tables_, p, static_cast<std::int32_t>(n - 2));
        return p[n - 2] == (crc & 0xFF) && p[n - 1] == (crc >> 8);
    };
    if (have < 4)
        return 0;
    std::size_t need = 0;
    const std::uint8_t function = p[1];
    if (function >= 1 && function <= 6) {
        need = 8;
    } else if (function == 15 || function == 16) {
        if (have < 7)
            return 0;
        need = 9 + static_cast<std::size_t>(p[6]);
    } else {
        for (std::size_t n = 4; n <= have; ++n)
            if (crcMatches(n))
                return static_cast<long>(n);
        return 0;
    }
    if (have < need)
        return 0;
    return crcMatches(need) ? static_cast<long>(need) : -1;
}

void CardSimulator::recordFrame(const Bytes& frame, int baud)
{
    trace("<-", baud, frame);
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
}

void CardSimulator::answerText(const Bytes& frame)
{
    if (!options_.text || hasFault(Fault::Silent))
        return;
    if (hasFault(Fault::CloseMidExchange)) {
        hangUp();
        return;
    }
    const char type = static_cast<char>(frame[3]);
    const std::string word(frame.begin() + 7, frame.begin() + 10);
    const Bytes data(frame.begin() + 10, frame.end());  // data and checksum
    const bool reject = hasFault(Fault::RejectSets);

    if (type == 'P' && word == "ALL" && data.empty()) {
        Bytes reply = BytesOf("~00D015");
        const Bytes current = block();
        reply.insert(reply.end(), current.begin(), current.end());
        reply.push_back(AdditiveChecksum(current.data(), current.size()));
        if (hasFault(Fault::BadChecksum))
            reply.back() = static_cast<std::uint8_t>(reply.back() + 1);
        if (hasFault(Fault::BadHeader))
            reply[0] = '#';
        if (hasFault(Fault::ShortReply))
            reply.resize(8);
        send(reply, TextBaud, false);
        return;
    }
    if (type != 'S')
        return;  // not a request this card knows

    bool applied = false;
    const Bytes before = block();
    Bytes ack = BytesOf(SetAck);
    if (word == "ALL" && data.size() == SettingBlockSize + 1) {
        if (!reject && AdditiveChecksum(data.data(), SettingBlockSize) == data.back()) {
            setBlock(Bytes(data.begin(), data.begin() + SettingBlockSize));
            applied = true;
        }
    } else if (word == "DEF" && data.empty()) {
        if (!reject) {
            setBlock(DefaultBlock());
            applied = true;
        }
    } else if (word == "IST" && data.size() == 2) {
        if (!reject && data[0] >= '1' && data[0] <= '9' && data[1] == data[0]) {
            std::lock_guard<std::mutex> lock(mutex_);
            block_[5] = static_cast<std::uint8_t>(data[0] - '0');
            applied = true;
        }
        ack = frame;
        ack[3] = 'D';
    } else if (word == "SDT" && data.size() == 5) {
        const bool digits = IsDigit(data[0]) && IsDigit(data[1]) && IsDigit(data[2]) && IsDigit(data[3]);
        if (!reject && digits && AdditiveChecksum(data.data(), 4) == data[4]) {
            const int delay = (data[0] - '0') * 1000 + (data[1] - '0') * 100 + (data[2] - '0') * 10 + (data[3] - '0');
            std::lock_guard<std::mutex> lock(mutex_);
            block_[6] = static_cast<std::uint8_t>(delay >> 8);
            block_[7] = static_cast<std::uint8_t>(delay & 0xFF);
            applied = true;
        }
        ack = frame;
        ack[3] = 'D';
    } else {
        return;
    }
    if (applied && hasFault(Fault::KeepOldValues))
        setBlock(before);  // says it took the write, but did not
    send(applied ? ack : BytesOf(SetRefusal), TextBaud, false);
}

void CardSimulator::answerModbus(const Bytes& frame)
{
    if (!options_.modbus || hasFault(Fault::Silent) || hasFault(Fault::ModbusSilent))
        return;
    if (frame[0] != ModbusStation)
        return;  // another station's request
    if (hasFault(Fault::CloseMidExchange)) {
        hangUp();
        return;
    }
    const std::uint8_t function = frame[1];
    Bytes reply{ModbusStation, function};
    auto exception = [&](std::uint8_t code) {
        reply = {ModbusStation, static_cast<std::uint8_t>(function | 0x80), code};
    };

    // A failed, refused or misdirected write leaves the card as it was; only
    // a reply corrupted on its way back (bad CRC) follows a write that took.
    const bool refuseWrite = hasFault(Fault::ModbusException) || hasFault(Fault::ModbusWrongStation) ||
                             hasFault(Fault::ModbusWrongEcho);
    if (hasFault(Fault::ModbusException)) {
        exception(MbDeviceFailure);
    } else if (function == MbReadHolding) {
        const std::uint16_t first = Get16(frame, 2);
        const std::uint16_t count = Get16(frame, 4);
        if (count < 1 || count > 125) {
            exception(MbIllegalValue);
        } else if (first < FirstRegister || first + count - 1 > LastRegister) {
            exception(MbIllegalAddress);
        } else {
            const std::vector<std::uint16_t> regs = RegistersFromBlock(block());
            reply.push_back(static_cast<std::uint8_t>(count * 2));
            for (int i = 0; i < count; ++i)
                Put16(reply, regs[static_cast<std::size_t>(first - FirstRegister + i)]);
        }
    } else if (function == MbWriteMultiple) {
        const std::uint16_t first = Get16(frame, 2);
        const std::uint16_t count = Get16(frame, 4);
        if (count < 1 || count > 123 || frame[6] != count * 2) {
            exception(MbIllegalValue);
        } else if (first < FirstRegister || first + count - 1 > LastRegister) {
            exception(MbIllegalAddress);
        } else {
            if (!refuseWrite && !hasFault(Fault::KeepOldValues)) {
                std::lock_guard<std::mutex> lock(mutex_);
                for (int i = 0; i < count; ++i)
                    ApplyRegister(block_, static_cast<std::uint16_t>(first + i),
                                  Get16(frame, 7 + 2 * static_cast<std::size_t>(i)));
            }
            reply.assign(frame.begin(), frame.begin() + 6);
            if (hasFault(Fault::ModbusWrongEcho))
                reply[5] = static_cast<std::uint8_t>(reply[5] + 1);
        }
    } else {
        exception(MbIllegalFunction);
    }

    if (hasFault(Fault::ModbusWrongStation))
        reply[0] = ModbusStation + 1;
    reply.resize(reply.size() + 2);
    PutModbusCrc(tables_, reply.data(), static_cast<int>(reply.size() - 2));
    if (hasFault(Fault::ModbusBadCrc))
        reply[reply.size() - 2] ^= 0xFF;
    send(reply, ModbusBaud, true);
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
    trace("->", baud, reply);

    const int pieces = hasFault(Fault::SplitReply) ? SplitPieces : 1;
    const std::size_t pieceSize = (reply.size() + static_cast<std::size_t>(pieces) - 1) / static_cast<std::size_t>(pieces);
    const auto byteTime = microseconds(1000000LL * BitsPerByte / baud);
    auto due = Clock::now();
    for (std::size_t at = 0; at < reply.size() && !stopping_;) {
        const std::size_t end = std::min(reply.size(), at + pieceSize);
        if (options_.pace) {
            for (; at < end && !stopping_; ++at) {
                due += byteTime;
                std::this_thread::sleep_until(due);
                if (!writeAll(&reply[at], 1))
                    return;
            }
        } else {
            if (!writeAll(&reply[at], end - at))
                return;
            at = end;
        }
        if (at < reply.size()) {
            std::this_thread::sleep_for(SplitGap);
            due = Clock::now();
        }
    }
}

bool CardSimulator::writeAll(const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0 && !stopping_) {
        const ssize_t n = ::write(master_, bytes, count);
        if (n > 0) {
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

void CardSimulator::hangUp()
{
    trace("-- hang-up", lineBaud(), {});
    hungUp_ = true;
    closePty();
}

void CardSimulator::trace(const char* direction, int baud, const Bytes& bytes) const
{
    if (!options_.trace)
        return;
    const double seconds = std::chrono::duration<double>(Clock::now() - epoch_).count();
    std::fprintf(stderr, "%9.3f %s %d %s\n", seconds, direction, baud, HexString(bytes).c_str());
    std::fflush(stderr);
}
