/*
 * Splits the peer's bytes into plain data, which goes to one buffer, and Telnet commands, whose
 * answers go to another that the caller must send. The state, the verb awaiting its option and the
 * subnegotiation being read live in the object, so a sequence may be cut anywhere between two
 * calls. Negotiation keeps one entry per option and direction, set going by our opening requests
 * and read back as answers. Finished COM-PORT-OPTION subnegotiations are stored by code for later
 * lookup.
 */
#include "telnet_codec.h"

namespace telnet {

Bytes EscapeData(const std::uint8_t* bytes, std::size_t count)
{
    Bytes out;
    out.reserve(count + 4);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == IAC)
            out.push_back(IAC);
    }
    return out;
}

Bytes ComPortRequest(std::uint8_t code, const Bytes& value)
{
    // Only the value is escaped, since the framing IACs must stay single. SetBaudRate with 115200
    // gives FF FA 2C 01 00 01 C2 00 FF F0.
    Bytes out = {IAC, SB, OptComPort, code};
    const Bytes escaped = EscapeData(value.data(), value.size());
    out.insert(out.end(), escaped.begin(), escaped.end());
    out.push_back(IAC);
    out.push_back(SE);
    return out;
}

Bytes BigEndian32(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Codec::Codec(std::set<std::uint8_t> local, std::set<std::uint8_t> remote)
{
    for (std::uint8_t option : local)
        acceptLocal_[option] = true;
    for (std::uint8_t option : remote)
        acceptRemote_[option] = true;
}

const Codec::Sub& Codec::sub(std::uint8_t code) const
{
    // A code that never came yields this shared empty entry with count 0, and the map gains
    // nothing.
    static const Sub none;
    const auto found = subs_.find(code);
    return found == subs_.end() ? none : found->second;
}

Codec::Answer Codec::answer(const Side& side)
{
    // Checked first because an earlier refusal may leave `refused` set after the option is agreed.
    if (side.state == Q::Yes)
        return Answer::Accepted;
    return side.refused ? Answer::Refused : Answer::Pending;
}

Bytes Codec::start()
{
    Bytes out;
    // An int counter, as a uint8_t would wrap from 255 to 0 and the loop would never end.
    for (int option = 0; option < 256; ++option) {
        const auto o = static_cast<std::uint8_t>(option);
        if (acceptLocal_[o] && local_[o].state == Q::No) {
            // WantYes marks the request as ours, so the peer's DO is taken as its answer and not
            // answered again.
            local_[o].state = Q::WantYes;
            out.insert(out.end(), {IAC, WILL, o});
        }
        if (acceptRemote_[o] && remote_[o].state == Q::No) {
            remote_[o].state = Q::WantYes;
            out.insert(out.end(), {IAC, DO, o});
        }
    }
    return out;
}

// One request or answer from the peer. DO/DONT concern what we do (local),
// WILL/WONT what the peer does (remote). A request in the state it asks for
// is not answered again, so two sides never loop.
void Codec::negotiate(std::uint8_t verb, std::uint8_t option, Bytes& reply)
{
    const bool aboutLocal = verb == DO || verb == DONT;
    const bool enable = verb == DO || verb == WILL;
    Side& side = aboutLocal ? local_[option] : remote_[option];
    const bool accept = aboutLocal ? acceptLocal_[option] : acceptRemote_[option];
    const std::uint8_t yes = aboutLocal ? WILL : DO;
    const std::uint8_t no = aboutLocal ? WONT : DONT;
    if (enable) {
        // The peer agrees to our own request: a reply here would be one confirmation too many.
        if (side.state == Q::WantYes) {
            side.state = Q::Yes;
        } else if (side.state == Q::No) {
            side.state = accept ? Q::Yes : Q::No;
            side.refused = !accept;
            reply.insert(reply.end(), {IAC, accept ? yes : no, option});
        }
    } else {
        // Only an option that was on is acknowledged; a no to our pending request needs no reply.
        if (side.state == Q::Yes)
            reply.insert(reply.end(), {IAC, no, option});
        // An option already off keeps its flag, so an unasked WONT leaves the answer Pending.
        if (side.state != Q::No)
            side.refused = true;
        side.state = Q::No;
    }
}

void Codec::endSub()
{
    if (subBytes_.size() >= 2 && subBytes_[0] == OptComPort) {
        Sub& sub = subs_[subBytes_[1]];
        // The count rises even when the value repeats, so a second identical answer can still be
        // noticed.
        ++sub.count;
        sub.value.assign(subBytes_.begin() + 2, subBytes_.end());
    }
    subBytes_.clear();
}

// The byte after an IAC outside a subnegotiation.
void Codec::command(std::uint8_t b, Bytes& data)
{
    state_ = State::Data;
    if (b != IAC)
        heardCommand_ = true;
    if (b == IAC) {
        data.push_back(IAC);
    } else if (b >= WILL) {
        // IAC was handled above, so only WILL, WONT, DO and DONT (251 to 254) get here.
        verb_ = b;
        state_ = State::Verb;
    } else if (b == SB) {
        subBytes_.clear();
        state_ = State::Sub;
    }  // NOP, GA, DM and the rest carry nothing for us
}

void Codec::receive(const std::uint8_t* bytes, std::size_t count, Bytes& data, Bytes& reply)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        switch (state_) {
        case State::Data:
            if (b == IAC)
                state_ = State::Iac;
            else
                data.push_back(b);
            break;
        case State::Iac:
            command(b, data);
            break;
        case State::Verb:
            negotiate(verb_, b, reply);
            state_ = State::Data;
            break;
        case State::Sub:
            // Bytes past option, code and 16 of value are dropped, but reading goes on until the
            // IAC that ends it.
            if (b == IAC)
                state_ = State::SubIac;
            else if (subBytes_.size() < 2 + MaxValue)
                subBytes_.push_back(b);
            break;
        case State::SubIac:
            if (b == IAC) {
                if (subBytes_.size() < 2 + MaxValue)
                    subBytes_.push_back(IAC);
                state_ = State::Sub;
                break;
            }
            // IAC SE ends it; any other command ends it too, and is then
            // taken as that command.
            endSub();
            state_ = State::Data;
            if (b != SE)
                command(b, data);
            break;
        }
    }
}

}  // namespace telnet
