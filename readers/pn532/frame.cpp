/*
 * Encodes PN532 information frames and parses the host-link byte stream back into frames, one byte
 * at a time. encode_frame writes a complete frame in one call. Parser is a state machine that
 * keeps its position across feed calls, so bytes may arrive in any split. It stops at each
 * completed frame so the caller can read kind(), why() and payload() before feeding the rest.
 */
#include "frame.h"

namespace pn532 {

const std::uint8_t ACK_FRAME[6] = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};
const std::uint8_t NACK_FRAME[6] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
const std::uint8_t ERROR_FRAME[8] = {0x00, 0x00, 0xFF, 0x01, 0xFF, TFI_ERROR, 0x81, 0x00};

std::size_t encode_frame(const std::uint8_t *payload, std::size_t size, std::uint8_t *out,
                         std::size_t capacity) noexcept
{
    // frame_size adds 7 bytes of framing to a normal payload and 10 to an extended one, so a
    // 3-byte payload needs a capacity of 10.
    if (!payload || !out || size == 0 || size > MAX_PAYLOAD || frame_size(size) > capacity)
        return 0;
    std::size_t at = 0;
    out[at++] = 0x00;  // preamble
    out[at++] = 0x00;  // start code
    out[at++] = 0xFF;
    // Example: a 3-byte payload gets LEN 03 and LCS FD, since 03 + FD is 0 mod 256.
    if (size <= MAX_NORMAL_PAYLOAD) {
        out[at++] = static_cast<std::uint8_t>(size);
        out[at++] = static_cast<std::uint8_t>(0x100 - size);
    } else {
        const std::uint8_t high = static_cast<std::uint8_t>(size >> 8);
        const std::uint8_t low = static_cast<std::uint8_t>(size);
        out[at++] = 0xFF;
        out[at++] = 0xFF;
        out[at++] = high;
        out[at++] = low;
        out[at++] = static_cast<std::uint8_t>(0x100 - ((high + low) & 0xFF));
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        out[at++] = payload[i];
        sum = static_cast<std::uint8_t>(sum + payload[i]);
    }
    // DCS makes TFI, data and DCS sum to 0 mod 256; a sum of 0 casts back to 00.
    out[at++] = static_cast<std::uint8_t>(0x100 - sum);
    out[at++] = 0x00;  // postamble
    return at;
}

// A limit of 0, or anything above MAX_PAYLOAD, falls back to MAX_PAYLOAD, so Data never writes
// past payload_.
Parser::Parser(std::size_t max_payload) noexcept
    : max_payload_(max_payload == 0 || max_payload > MAX_PAYLOAD ? MAX_PAYLOAD : max_payload)
{
}

void Parser::reset() noexcept
{
    state_ = State::Hunt;
    kind_ = FrameKind::None;
    why_ = Defect::None;
    extended_ = false;
    length_ = 0;
    have_ = 0;
}

// Ends a frame and returns to hunting. length_ survives only for an Information frame, so size()
// is 0 after any other kind.
void Parser::finish(FrameKind kind, Defect why) noexcept
{
    kind_ = kind;
    why_ = why;
    state_ = State::Hunt;
    if (kind != FrameKind::Information)
        length_ = 0;
}

std::size_t Parser::feed(const std::uint8_t *data, std::size_t size) noexcept
{
    // The previous call's outcome is cleared, so kind() reports only a frame completed by this
    // call.
    kind_ = FrameKind::None;
    why_ = Defect::None;
    if (!data)
        return 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        switch (state_) {
        case State::Hunt:
            if (b == 0x00)
                state_ = State::Zero;
            else
                ++skipped_;
            break;
        // Further 00 bytes keep this state. That lets the previous frame's postamble and the next
        // frame's preamble both come before the FF.
        case State::Zero:
            if (b == 0xFF) {
                // A start code has been seen, so everything from any earlier partial frame is
                // cleared.
                state_ = State::Len;
                extended_ = false;
                length_ = 0;
                have_ = 0;
                sum_ = 0;
            } else if (b != 0x00) {
                ++skipped_;
                state_ = State::Hunt;
            }
            break;
        case State::Len:
            // LEN 00 can only begin an ACK. LEN FF can begin a NACK, an extended frame or a
            // 255-byte normal frame.
            if (b == 0x00)
                state_ = State::AckLcs;
            else if (b == 0xFF)
                state_ = State::AfterFF;
            else {
                len_byte_ = b;
                state_ = State::Lcs;
            }
            break;
        case State::AckLcs:
            if (b == 0xFF)
                finish(FrameKind::Ack);
            else
                finish(FrameKind::Bad, Defect::LengthChecksum);
            break;
        case State::AfterFF:
            if (b == 0x00)
                finish(FrameKind::Nack);
            else if (b == 0xFF)
                state_ = State::ExtLenHigh;
            else if (b == 0x01) {  // a normal frame of 255 bytes: FF + 01 = 0
                // This branch is reachable only with a parser limit below 255.
                if (MAX_NORMAL_PAYLOAD > max_payload_)
                    finish(FrameKind::Bad, Defect::Oversized);
                else {
                    length_ = MAX_NORMAL_PAYLOAD;
                    state_ = State::Data;
                }
            } else
                finish(FrameKind::Bad, Defect::LengthChecksum);
            break;
        case State::Lcs:
            // LEN and LCS must sum to 0 mod 256, as 03 and FD do. A LEN of 00 or FF never reaches
            // this state.
            if (static_cast<std::uint8_t>(len_byte_ + b) != 0)
                finish(FrameKind::Bad, Defect::LengthChecksum);
            else if (len_byte_ > max_payload_)
                finish(FrameKind::Bad, Defect::Oversized);
            else {
                length_ = len_byte_;
                state_ = State::Data;
            }
            break;
        case State::ExtLenHigh:
            len_high_ = b;
            state_ = State::ExtLenLow;
            break;
        case State::ExtLenLow:
            len_byte_ = b;
            state_ = State::ExtLcs;
            break;
        case State::ExtLcs: {
            // The length is LENM·256 + LENL, so 01 09 is 265; the checksum covers both bytes.
            const std::size_t length = static_cast<std::size_t>(len_high_) << 8 | len_byte_;
            if (static_cast<std::uint8_t>(len_high_ + len_byte_ + b) != 0)
                finish(FrameKind::Bad, Defect::LengthChecksum);
            else if (length == 0)
                finish(FrameKind::Bad, Defect::Empty);
            else if (length > max_payload_)
                finish(FrameKind::Bad, Defect::Oversized);
            else {
                length_ = length;
                extended_ = true;
                state_ = State::Data;
            }
            break;
        }
        case State::Data:
            // length_ is at least 1 and at most max_payload_, which the constructor keeps within
            // payload_.
            payload_[have_++] = b;
            sum_ = static_cast<std::uint8_t>(sum_ + b);
            if (have_ == length_)
                state_ = State::Dcs;
            break;
        case State::Dcs:
            if (static_cast<std::uint8_t>(sum_ + b) != 0)
                finish(FrameKind::Bad, Defect::DataChecksum);
            else if (length_ == 1 && payload_[0] == TFI_ERROR)
                finish(FrameKind::Error);
            else
                finish(FrameKind::Information);
            break;
        }
        // Stopping at the first completed frame keeps payload() intact until the caller has read
        // it, and i + 1 tells the caller where the rest begins.
        if (kind_ != FrameKind::None)
            return i + 1;
    }
    return size;
}

}  // namespace pn532
