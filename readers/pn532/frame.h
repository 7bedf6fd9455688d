/*
 * PN532 host-link frames (NXP UM0701 §6.2), without any I/O.
 *
 * Information frame:  00 00 FF LEN LCS  TFI PD0..PDn  DCS 00
 * Extended frame:     00 00 FF FF FF LENM LENL LCS  TFI PD0..PDn  DCS 00
 * ACK  00 00 FF 00 FF 00   NACK  00 00 FF FF 00 00
 * Error frame (syntax error at the application level): 00 00 FF 01 FF 7F 81 00
 *
 * LEN counts TFI and the data bytes; LEN + LCS = 0 and TFI + data + DCS = 0
 * (mod 256). The "payload" of this interface is TFI followed by the data.
 * Nothing here allocates, throws or blocks: the reader library, the virtual
 * PN532 and the fuzz target share it.
 */
#ifndef PN532_FRAME_H
#define PN532_FRAME_H

#include <cstddef>
#include <cstdint>

namespace pn532 {

constexpr std::uint8_t TFI_HOST = 0xD4;   /* host to PN532 */
constexpr std::uint8_t TFI_PN532 = 0xD5;  /* PN532 to host */
constexpr std::uint8_t TFI_ERROR = 0x7F;  /* the error frame's only byte */

/* The largest payload (TFI + data) either side sends: the PN532 takes up to
 * 264 data bytes in an extended frame. */
constexpr std::size_t MAX_PAYLOAD = 265;
/* Preamble, start code, extended length, LCS, DCS, postamble around it. */
constexpr std::size_t MAX_FRAME = MAX_PAYLOAD + 10;
/* Payloads up to this size travel in a normal frame. */
constexpr std::size_t MAX_NORMAL_PAYLOAD = 255;

extern const std::uint8_t ACK_FRAME[6];
extern const std::uint8_t NACK_FRAME[6];
extern const std::uint8_t ERROR_FRAME[8];

/* Writes an information frame (normal up to 255 payload bytes, extended
 * above) carrying `payload` into `out`, which holds `capacity` bytes.
 * Returns the frame's size, or 0 when the payload is empty, larger than
 * MAX_PAYLOAD or the frame does not fit. */
std::size_t encode_frame(const std::uint8_t *payload, std::size_t size, std::uint8_t *out,
                         std::size_t capacity) noexcept;

/* Size of the frame encode_frame makes for a payload of `size` bytes. */
constexpr std::size_t frame_size(std::size_t size) noexcept
{
    return size <= MAX_NORMAL_PAYLOAD ? size + 7 : size + 10;
}

enum class FrameKind : std::uint8_t {
    None,         /* no frame completed in the bytes given */
    Ack,
    Nack,
    Error,        /* the error frame */
    Information,  /* payload() holds TFI and data, checksums good */
    Bad           /* a frame began but was malformed; why() says how */
};

enum class Defect : std::uint8_t {
    None,
    LengthChecksum,  /* LEN + LCS != 0 */
    DataChecksum,    /* TFI + data + DCS != 0 */
    Oversized,       /* LEN beyond the parser's limit */
    Empty            /* an extended frame of length 0 */
};

/* Turns a byte stream into frames, a few bytes at a time. Bytes before a
 * start code (00 FF) are skipped and counted; the postamble is not waited
 * for (it reads as the next frame's preamble). */
class Parser {
  public:
    explicit Parser(std::size_t max_payload = MAX_PAYLOAD) noexcept;

    /* Consumes bytes until one frame completes or all `size` are used; returns
     * how many it consumed. kind() then says what completed (None: nothing
     * yet). Call again with the rest for the following frames. */
    std::size_t feed(const std::uint8_t *data, std::size_t size) noexcept;

    FrameKind kind() const noexcept { return kind_; }
    Defect why() const noexcept { return why_; }
    bool extended() const noexcept { return extended_; }
    /* The completed information frame's TFI and data. */
    const std::uint8_t *payload() const noexcept { return payload_; }
    std::size_t size() const noexcept { return length_; }

    /* Bytes skipped while hunting for a start code, since construction. */
    unsigned long skipped() const noexcept { return skipped_; }
    /* True while a frame has begun but not completed. */
    bool in_frame() const noexcept { return state_ != State::Hunt && state_ != State::Zero; }
    /* Forgets any partial frame. */
    void reset() noexcept;

  private:
    enum class State : std::uint8_t {
        Hunt,       /* looking for 00 */
        Zero,       /* saw 00, looking for FF */
        Len,        /* start code seen: LEN */
        AfterFF,    /* LEN was FF: NACK (00) or extended (FF) */
        AckLcs,     /* LEN was 00: FF makes an ACK */
        Lcs,
        ExtLenHigh,
        ExtLenLow,
        ExtLcs,
        Data,
        Dcs
    };
    void finish(FrameKind kind, Defect why = Defect::None) noexcept;

    std::size_t max_payload_;
    State state_ = State::Hunt;
    FrameKind kind_ = FrameKind::None;
    Defect why_ = Defect::None;
    bool extended_ = false;
    std::size_t length_ = 0;
    std::size_t have_ = 0;
    std::uint8_t len_byte_ = 0;
    std::uint8_t len_high_ = 0;
    std::uint8_t sum_ = 0;
    unsigned long skipped_ = 0;
    std::uint8_t payload_[MAX_PAYLOAD] = {};
};

}  // namespace pn532

#endif
