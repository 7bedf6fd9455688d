/*
 * The PN532 dialogue over the serial seam: command frame out, ACK back,
 * answer frame back (UM0701 §6.2.1), with every wait bounded.
 *
 * One exchange:
 *  - the command frame is written (by the frame's wire time + 100 ms);
 *  - the ACK must come by the frame's and the ACK's wire time + ACK_SLACK_MS;
 *    a NACK gets the frame sent again (at most MAX_RESENDS times); an answer
 *    that comes without its ACK is taken (the ACK was lost);
 *  - the answer must come within the caller's bound + the wire time of 64
 *    bytes; an answer with bad checksums gets a NACK, asking for it again
 *    (at most MAX_NACKS times, each adding another answer's wire time +
 *    ACK_SLACK_MS); answers to other commands (late ones) are dropped;
 *  - an error frame (the PN532 found the command malformed) ends it.
 * After a failed exchange the next one first re-synchronises: it aborts
 * whatever the PN532 may still be doing (an ACK frame), waits a quiet
 * moment and drops what arrived, so no late answer is ever taken for a new
 * command's.
 */
#ifndef PN532_LINK_H
#define PN532_LINK_H

#include <cstddef>
#include <cstdint>

#include "frame.h"
#include "serial.h"

namespace pn532 {

enum class LinkError : std::uint8_t {
    None,
    PortFailed,  /* writing or reading the device failed (unplugged) */
    Silent,      /* neither an ACK nor an answer came */
    NoAnswer,    /* an ACK came, the answer did not */
    Garbled,     /* only malformed frames came, NACKs included */
    Refused      /* the PN532 sent its error frame */
};

struct LinkStats {
    unsigned long frames_sent;   /* command frames, resends included */
    unsigned long resends;       /* after a NACK from the PN532 */
    unsigned long nacks_sent;    /* asking for an answer again */
    unsigned long bad_frames;    /* malformed frames received */
    unsigned long late_answers;  /* answers to other commands, dropped */
    unsigned long resyncs;
};

class Link {
  public:
    static constexpr long ACK_SLACK_MS = 100;
    static constexpr int MAX_RESENDS = 2;
    static constexpr int MAX_NACKS = 2;
    /* Room for an answer payload. */
    static constexpr std::size_t MAX_ANSWER = MAX_PAYLOAD;

    explicit Link(SerialPort &port) noexcept : port_(port) {}

    /* The line speed, for the wire times in the bounds. */
    void set_baud(int baud) noexcept { baud_ = baud; }
    int baud() const noexcept { return baud_; }

    /* Sends the command `payload` (TFI D4, code, parameters) and waits for
     * its answer, at most `answer_ms` after the ACK (plus wire times). The
     * answer payload (TFI D5, code + 1, ...) goes to `answer` (MAX_ANSWER
     * bytes), its size to *answer_size. */
    LinkError exchange(const std::uint8_t *payload, std::size_t size, long answer_ms, std::uint8_t *answer,
                       std::size_t *answer_size) noexcept;

    /* HSU wake-up: 55 55 and fourteen 00 (the chip needs the time of those
     * bytes to wake before the frame that follows). */
    bool wake_up() noexcept;
    /* An ACK frame: confirms SetSerialBaudRate, or aborts a command. */
    bool send_ack() noexcept;

    /* Back to a fresh link at 115200, nothing pending. */
    void reset() noexcept;
    /* Re-synchronises now if an exchange failed since the last time. */
    void settle() noexcept;
    /* Forces a re-synchronisation before the next exchange. */
    void mark_out_of_step() noexcept { resync_ = true; }
    bool out_of_step() const noexcept { return resync_; }
    const LinkStats &stats() const noexcept { return stats_; }

  private:
    /* The next frame, reading as needed until `deadline`: kind None at the
     * deadline; read_failed_ is set when the device failed. */
    FrameKind next_frame(Deadline deadline) noexcept;
    bool send(const std::uint8_t *bytes, std::size_t size) noexcept;
    void resync() noexcept;

    SerialPort &port_;
    Parser parser_;
    int baud_ = 115200;
    bool resync_ = false;
    bool read_failed_ = false;
    std::uint8_t buffer_[256] = {};
    std::size_t have_ = 0;
    std::size_t at_ = 0;
    LinkStats stats_ = {};
};

}  // namespace pn532

#endif
