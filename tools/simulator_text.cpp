// The card's text side at 2400 baud: framing and answers.
#include "card_simulator.h"

#include "simulator_wire.h"
#include "text_frames.h"

namespace {

constexpr int MaxTextLength = 64;  // longest length field taken as a frame

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// "~", two address characters, the type letter, a three-digit length of what
// follows (command word, data, checksum). Anything before a "~" is noise; a
// header that cannot be a frame gives up its "~" and the search goes on.
void CardSimulator::parseText()
{
    // Each pass either uses up bytes or returns to wait for more, leaving a partial frame in
    // pending_ for the next call. The flags are tested again every time because answerText() may
    // hang up.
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
        // Non-digits leave -1 and fail here too. Fewer than 3 bytes could not hold the command
        // word that answerText() cuts out, and the upper bound keeps a garbled 999 from holding up
        // the search while it waits for bytes.
        if (length < 3 || length > MaxTextLength) {
            pending_.erase(pending_.begin());
            continue;
        }
        // A delay request has length 008 (word "SDT", four digits, checksum), so its frame is 7 +
        // 8 = 15 bytes.
        const std::size_t total = 7 + static_cast<std::size_t>(length);
        if (pending_.size() < total)
            return;
        const Bytes frame(pending_.begin(), pending_.begin() + static_cast<long>(total));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(total));
        recordFrame(frame, TextBaud);
        answerText(frame);
        // Counts frames taken, including those that answerText() leaves without a reply.
        ++dealtWith_;
    }
}

// Takes a whole frame from parseText(), which ensures the 10 bytes that the slices below need. A
// set that is understood but fails its checks gets the refusal; a request with an unknown type,
// word or data size gets no reply at all.
void CardSimulator::answerText(const Bytes& frame)
{
    if (!options_.text || silent(Fault::Silent))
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
        // Length 015 is the 14 setting bytes and their checksum, 22 bytes in all. The checksum is
        // added before the faults alter the reply, so a bad header or a lying length still comes
        // with a matching one.
        Bytes reply = BytesOf("~00D015");
        const Bytes current = block();
        reply.insert(reply.end(), current.begin(), current.end());
        reply.push_back(AdditiveChecksum(current.data(), current.size()));
        if (hasFault(Fault::BadChecksum))
            reply.back() = static_cast<std::uint8_t>(reply.back() + 1);
        if (hasFault(Fault::BadHeader))
            reply[0] = '#';
        // Leaves the header and a single setting byte.
        if (hasFault(Fault::ShortReply))
            reply.resize(8);
        if (hasFault(Fault::LyingLength))
            reply[6] = '8';  // "~00D018": three bytes more than follow
        send(reply, TextBaud, false);
        return;
    }
    if (type != 'S')
        return;  // not a request this card knows

    bool applied = false;
    // Taken before any branch writes, so that KeepOldValues can undo whichever set was applied.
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
        // The digit is sent twice, the second as a check on the first: "33" stores 3, "34" and
        // "00" are refused. Byte 5 is also what Modbus register 0x030F reads.
        if (!reject && !hasFault(Fault::RejectSignalTime) && data[0] >= '1' && data[0] <= '9' && data[1] == data[0]) {
            std::lock_guard<std::mutex> lock(mutex_);
            block_[5] = static_cast<std::uint8_t>(data[0] - '0');
            applied = true;
        }
        // An accepted set is answered with the request itself, its type letter changed to D. If
        // the set is refused, this value is not sent.
        ack = frame;
        ack[3] = 'D';
    } else if (word == "SDT" && data.size() == 5) {
        const bool digits = IsDigit(data[0]) && IsDigit(data[1]) && IsDigit(data[2]) && IsDigit(data[3]);
        if (!reject && digits && AdditiveChecksum(data.data(), 4) == data[4]) {
            // High byte first, as the Modbus side reads it: "0300" is 300 = 0x012C, stored as 0x01
            // and 0x2C. The largest, 9999, is 0x270F and fits the two bytes.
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
    // The new values stay and only the reply is withheld; a refused set is still answered.
    if (applied && hasFault(Fault::LostAck))
        return;
    send(applied ? ack : BytesOf(SetRefusal), TextBaud, false);
}
