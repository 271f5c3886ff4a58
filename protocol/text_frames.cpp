#include "text_frames.h"

#include <cstring>

#include "results.h"

std::uint8_t EncodeRelayByte(int contactPosition, int sourcePosition)
{
    return static_cast<std::uint8_t>((contactPosition != 0 ? 0x80 : 0x00) + sourcePosition);
}

std::uint8_t AdditiveChecksum(const std::uint8_t* bytes, std::size_t count)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<std::uint8_t>(sum);
}

static std::uint8_t Low8(int value) { return static_cast<std::uint8_t>(value); }

Bytes EncodeSettingBlock(const OutgoingSettings& s)
{
    Bytes block(SettingBlockSize, 0);
    for (std::size_t relay = 0; relay < 4; ++relay)
        block[relay] = EncodeRelayByte(s.relayContact[relay], s.relaySource[relay]);
    block[4] = 0x01;
    block[5] = Low8(s.inputSignalTime);
    block[6] = Low8(s.shutdownDelay / 256);
    block[7] = Low8(s.shutdownDelay % 256);
    block[8] = Low8(s.inputUsage);
    block[9] = 0x00;
    block[10] = Low8(s.summary[0] >> 8);
    block[11] = Low8(s.summary[0]);
    block[12] = Low8(s.summary[1] >> 8);
    block[13] = Low8(s.summary[1]);
    return block;
}

ReceivedSettings DecodeSettingBlock(const std::uint8_t* block)
{
    ReceivedSettings r;
    for (int relay = 0; relay < 3; ++relay) {
        r.relayContact[relay] = block[relay] >= 0x80 ? 1 : 0;
        r.relaySource[relay] = block[relay] & 0x7F;
    }
    r.inputSignalTime = block[5];
    r.shutdownDelay = block[6] * 256u + block[7];
    r.inputUsage = block[8];
    r.summary[0] = static_cast<std::uint16_t>(block[10] << 8 | block[11]);
    r.summary[1] = static_cast<std::uint16_t>(block[12] << 8 | block[13]);
    return r;
}

Bytes BuildPollTextFrame() { return BytesOf("~00P003ALL"); }

Bytes BuildRestoreDefaultsFrame() { return BytesOf("~00S003DEF"); }

Bytes BuildUpdateTextFrame(const OutgoingSettings& settings)
{
    Bytes frame = BytesOf("~00S018ALL");
    const Bytes block = EncodeSettingBlock(settings);
    frame.insert(frame.end(), block.begin(), block.end());
    frame.push_back(AdditiveChecksum(block.data(), block.size()));
    return frame;
}

Bytes BuildSetInputSignalTimeFrame(int seconds)
{
    Bytes frame = BytesOf("~00S005IST");
    const std::uint8_t digit = Low8(0x30 + seconds);
    frame.push_back(digit);
    frame.push_back(digit);  // the checksum of one byte is the byte itself
    return frame;
}

Bytes BuildSetShutdownDelayFrame(int seconds)
{
    Bytes frame = BytesOf("~00S008SDT");
    for (int divisor : {1000, 100, 10, 1})
        frame.push_back(Low8(0x30 + seconds / divisor % 10));
    // The checksum adds the digit characters, not the digit values.
    frame.push_back(AdditiveChecksum(frame.data() + 10, 4));
    return frame;
}

int CheckPollTextReply(const std::uint8_t* reply, int received, ReceivedSettings& out)
{
    if (received <= 0)
        return ResultNoReply;
    if (reply[0] != 0x7E)
        return ResultBadHeader;
    // A short reply would pass the checksum on zero-filled bytes; refuse it.
    if (received < PollReplySize)
        return ResultChecksum;
    if (AdditiveChecksum(reply + 7, SettingBlockSize) != reply[21])
        return ResultChecksum;
    out = DecodeSettingBlock(reply + 7);
    return ResultSuccess;
}

int CheckSetAck(const std::uint8_t* reply, int received)
{
    if (received <= 0)
        return ResultNoReply;
    return reply[3] == 'D' && reply[6] == '1' && reply[7] == '1' ? ResultSuccess : ResultRejected;
}

int CheckTimeAck(const Bytes& request, const std::uint8_t* reply, int received)
{
    if (received <= 0)
        return ResultNoReply;
    std::uint8_t expected[10];
    std::memcpy(expected, request.data(), 10);
    expected[3] = 'D';
    return std::memcmp(expected, reply, 10) == 0 ? ResultSuccess : ResultRejected;
}
