// The card's Modbus RTU side at 9600 baud: the register block, framing and
// answers.
#include "card_simulator.h"

#include "modbus_frames.h"  // the CRC only; the map is below
#include "simulator_wire.h"

namespace {

// The card's own map, written out from its register table rather than taken
// from the tool's headers: a stand-in card that followed the tool's constants
// could not catch the tool getting them wrong. Station 1, twelve holding
// registers from 0x0309; the card keeps them in its 14-byte setting block
// (the text protocol's), where `at` says.
constexpr std::uint8_t CardStation = 0x01;

enum class Carries { Relay, Nothing, Byte, Word };
struct CardRegister {
    std::uint16_t address;
    Carries carries;
    std::size_t at;  // first byte in the setting block
};
constexpr CardRegister CardRegisters[] = {
    {0x0309, Carries::Relay, 0},    // relay 1: high byte contact, low byte source
    {0x030A, Carries::Relay, 1},    // relay 2
    {0x030B, Carries::Relay, 2},    // relay 3
    {0x030C, Carries::Relay, 3},    // relay 4
    {0x030D, Carries::Nothing, 0},
    {0x030E, Carries::Nothing, 0},
    {0x030F, Carries::Byte, 5},     // input signal confirm time, seconds
    {0x0310, Carries::Word, 6},     // shutdown delay, seconds
    {0x0311, Carries::Nothing, 0},
    {0x0312, Carries::Byte, 8},     // input usage
    {0x0313, Carries::Word, 10},    // summary alarm word 0
    {0x0314, Carries::Word, 12},    // summary alarm word 1
};
constexpr std::size_t CardRegisterCount = sizeof CardRegisters / sizeof CardRegisters[0];
constexpr std::uint16_t CardFirstRegister = CardRegisters[0].address;

constexpr bool Contiguous()
{
    for (std::size_t i = 0; i < CardRegisterCount; ++i)
        if (CardRegisters[i].address != CardFirstRegister + i)
            return false;
    return true;
}
static_assert(Contiguous(), "the card's registers follow one another");

constexpr std::size_t MaxPendingModbus = 512;

constexpr std::uint8_t MbReadHolding = 0x03;
constexpr std::uint8_t MbWriteMultiple = 0x10;
constexpr std::uint8_t MbIllegalFunction = 0x01;
constexpr std::uint8_t MbIllegalAddress = 0x02;
constexpr std::uint8_t MbIllegalValue = 0x03;
constexpr std::uint8_t MbDeviceFailure = 0x04;

// Whether registers first .. first + count - 1 all lie in the card's map.
bool InMap(std::uint16_t first, std::uint16_t count)
{
    return first >= CardFirstRegister && first + count <= CardFirstRegister + CardRegisterCount;
}

void Put16(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::uint16_t Get16(const Bytes& frame, std::size_t at)
{
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

std::uint16_t ReadRegister(const Bytes& block, const CardRegister& reg)
{
    switch (reg.carries) {
    case Carries::Relay:  // the block keeps the contact in bit 7, the source below it
        return static_cast<std::uint16_t>((block[reg.at] >> 7) << 8 | (block[reg.at] & 0x7F));
    case Carries::Byte:
        return block[reg.at];
    case Carries::Word:
        return static_cast<std::uint16_t>(block[reg.at] << 8 | block[reg.at + 1]);
    case Carries::Nothing:
        break;
    }
    return 0;
}

// The registers that carry nothing are accepted and dropped.
void WriteRegister(Bytes& block, const CardRegister& reg, std::uint16_t value)
{
    const std::uint8_t high = static_cast<std::uint8_t>(value >> 8);
    const std::uint8_t low = static_cast<std::uint8_t>(value & 0xFF);
    switch (reg.carries) {
    case Carries::Relay:
        block[reg.at] = static_cast<std::uint8_t>((high != 0 ? 0x80 : 0x00) | (low & 0x7F));
        break;
    case Carries::Byte:
        block[reg.at] = low;
        break;
    case Carries::Word:
        block[reg.at] = high;
        block[reg.at + 1] = low;
        break;
    case Carries::Nothing:
        break;
    }
}

}  // namespace

std::vector<std::uint16_t> CardSimulator::RegistersFromBlock(const Bytes& block)
{
    std::vector<std::uint16_t> regs;
    for (const CardRegister& reg : CardRegisters)
        regs.push_back(ReadRegister(block, reg));
    return regs;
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
        ++dealtWith_;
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

void CardSimulator::answerModbus(const Bytes& frame)
{
    if (!options_.modbus || silent(Fault::ModbusSilent))
        return;
    if (frame[0] != CardStation)
        return;  // another station's request
    if (hasFault(Fault::CloseMidExchange)) {
        hangUp();
        return;
    }
    const std::uint8_t function = frame[1];
    Bytes reply{CardStation, function};
    auto exception = [&](std::uint8_t code) {
        reply = {CardStation, static_cast<std::uint8_t>(function | 0x80), code};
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
        } else if (!InMap(first, count)) {
            exception(MbIllegalAddress);
        } else {
            const std::vector<std::uint16_t> regs = RegistersFromBlock(block());
            reply.push_back(static_cast<std::uint8_t>(count * 2));
            for (std::size_t i = 0; i < count; ++i)
                Put16(reply, regs[first - CardFirstRegister + i]);
        }
    } else if (function == MbWriteMultiple) {
        const std::uint16_t first = Get16(frame, 2);
        const std::uint16_t count = Get16(frame, 4);
        if (count < 1 || count > 123 || frame[6] != count * 2) {
            exception(MbIllegalValue);
        } else if (!InMap(first, count)) {
            exception(MbIllegalAddress);
        } else {
            if (!refuseWrite && !hasFault(Fault::KeepOldValues)) {
                std::lock_guard<std::mutex> lock(mutex_);
                for (std::size_t i = 0; i < count; ++i)
                    WriteRegister(block_, CardRegisters[first - CardFirstRegister + i], Get16(frame, 7 + 2 * i));
            }
            if (!refuseWrite && hasFault(Fault::LostAck))
                return;
            reply.assign(frame.begin(), frame.begin() + 6);
            if (hasFault(Fault::ModbusWrongEcho))
                reply[5] = static_cast<std::uint8_t>(reply[5] + 1);
        }
    } else {
        exception(MbIllegalFunction);
    }

    if (hasFault(Fault::ModbusWrongStation))
        reply[0] = CardStation + 1;
    if (hasFault(Fault::LyingLength) && reply[1] == MbReadHolding)
        reply[2] = 0x10;  // the 24 data bytes follow all the same
    if (hasFault(Fault::WrongFunction) && !(reply[1] & 0x80))
        reply[1] = 0x04;
    reply.resize(reply.size() + 2);
    PutModbusCrc(tables_, reply.data(), static_cast<int>(reply.size() - 2));
    if (hasFault(Fault::ModbusBadCrc))
        reply[reply.size() - 2] ^= 0xFF;
    send(reply, ModbusBaud, true);
}
