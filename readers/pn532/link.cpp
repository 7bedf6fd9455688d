/*
 * Runs one PN532 command-and-answer exchange over a SerialPort with bounded waits, counting what
 * happened in LinkStats. exchange encodes the command, sends it and drives next_frame. next_frame
 * feeds bytes from buffer_ into the Parser and reads more only when buffer_ is used up. A failed
 * write, or any failure once the command is sent, sets resync_. The next exchange or wake-up then
 * calls settle, which aborts the chip with an ACK, waits and drops input.
 */
#include "link.h"

#include <cstring>
#include <thread>

#include "commands.h"

namespace pn532 {

namespace {

// The longest answer this reader asks for, for the wire time in the bounds.
constexpr std::size_t kAnswerBytes = 64;

}  // namespace

bool Link::send(const std::uint8_t *bytes, std::size_t size) noexcept
{
    // The write is allowed the frame's wire time plus 100 ms. After a failed write the chip's
    // state is unknown, hence resync_.
    const Deadline deadline = Clock::now() + wire_time(size, baud_) + std::chrono::milliseconds(100);
    if (!port_.write(bytes, size, deadline)) {
        resync_ = true;
        return false;
    }
    return true;
}

void Link::reset() noexcept
{
    parser_.reset();
    // Matches the default of baud_, so wire times are computed at 115200 until set_baud is called.
    baud_ = 115200;
    resync_ = false;
    read_failed_ = false;
    have_ = at_ = 0;
    stats_ = LinkStats{};
}

void Link::settle() noexcept
{
    if (resync_)
        resync();
}

bool Link::wake_up() noexcept
{
    settle();
    // Aggregate initialisation zeroes the other fourteen bytes, giving 55 55 followed by fourteen
    // 00.
    std::uint8_t bytes[16] = {0x55, 0x55};
    return send(bytes, sizeof bytes);
}

bool Link::send_ack() noexcept { return send(ACK_FRAME, sizeof ACK_FRAME); }

void Link::resync() noexcept
{
    ++stats_.resyncs;
    resync_ = false;
    // Abort whatever the chip is doing, let a late answer finish arriving,
    // then forget everything that came.
    send_ack();
    // Waits the wire time of a 64-byte answer plus 10 ms, so an answer already on its way arrives
    // before the discard.
    std::this_thread::sleep_for(wire_time(kAnswerBytes, baud_) + std::chrono::milliseconds(10));
    port_.discard_input();
    parser_.reset();
    have_ = at_ = 0;
}

FrameKind Link::next_frame(Deadline deadline) noexcept
{
    for (;;) {
        // Bytes left from an earlier read are parsed first. feed may stop mid-buffer at the end of
        // a frame, and at_ remembers where.
        if (at_ < have_) {
            at_ += parser_.feed(buffer_ + at_, have_ - at_);
            if (parser_.kind() != FrameKind::None) {
                if (parser_.kind() == FrameKind::Bad)
                    ++stats_.bad_frames;
                return parser_.kind();
            }
            continue;
        }
        have_ = at_ = 0;
        // A device that never stops sending still ends at the deadline.
        if (Clock::now() >= deadline)
            return FrameKind::None;
        const long n = port_.read(buffer_, sizeof buffer_, deadline);
        if (n < 0) {
            read_failed_ = true;
            return FrameKind::None;
        }
        // A read that returns no bytes ends the wait as though the deadline had passed.
        if (n == 0)
            return FrameKind::None;
        have_ = static_cast<std::size_t>(n);
    }
}

LinkError Link::exchange(const std::uint8_t *payload, std::size_t size, long answer_ms, std::uint8_t *answer,
                         std::size_t *answer_size) noexcept
{
    // Any pending re-synchronisation runs before anything is sent.
    settle();
    // Nothing of an earlier exchange is kept.
    parser_.reset();
    have_ = at_ = 0;
    read_failed_ = false;

    std::uint8_t frame[MAX_FRAME];
    const std::size_t frame_bytes = encode_frame(payload, size, frame, sizeof frame);
    // An empty or oversized payload is refused without touching the port or resync_.
    if (frame_bytes == 0)
        return LinkError::Refused;
    // payload[0] is TFI D4, so the command code is the second byte, and the answer must carry that
    // code plus one.
    const std::uint8_t command = payload[1];

    const auto slack = std::chrono::milliseconds(ACK_SLACK_MS);
    const auto answer_wire = wire_time(kAnswerBytes, baud_);
    bool acknowledged = false;
    int resends = 0, nacks = 0;
    Deadline deadline{};

    // Every failure after this point marks the link out of step.
    auto fail = [this](LinkError error) {
        resync_ = true;
        return error;
    };
    auto start = [&]() {
        ++stats_.frames_sent;
        if (!send(frame, frame_bytes))
            return false;
        // The ACK must arrive within the wire time of the frame and a 6-byte ACK, plus
        // ACK_SLACK_MS.
        deadline = Clock::now() + wire_time(frame_bytes + sizeof ACK_FRAME, baud_) + slack;
        return true;
    };
    if (!start())
        return fail(LinkError::PortFailed);

    for (;;) {
        const FrameKind kind = next_frame(deadline);
        if (read_failed_)
            return fail(LinkError::PortFailed);
        switch (kind) {
        case FrameKind::None:  // the deadline passed
            return fail(acknowledged ? LinkError::NoAnswer : LinkError::Silent);
        case FrameKind::Ack:
            if (!acknowledged) {
                acknowledged = true;
                // Only the first ACK restarts the deadline, which now counts the caller's
                // answer_ms plus a 64-byte answer's wire time.
                deadline = Clock::now() + std::chrono::milliseconds(answer_ms) + answer_wire + slack;
            }
            break;
        case FrameKind::Nack:
            if (acknowledged)
                break;  // only a command frame is ever asked for again
            // resends++ compares before counting, so with MAX_RESENDS at 2 the third NACK fails;
            // there are at most two resends.
            if (resends++ == MAX_RESENDS)
                return fail(LinkError::Garbled);
            ++stats_.resends;
            if (!start())
                return fail(LinkError::PortFailed);
            break;
        case FrameKind::Error:
            return fail(LinkError::Refused);
        case FrameKind::Bad:
            // Before the ACK it may have been the ACK itself: keep waiting
            // for the answer. After it, ask for the answer again.
            if (!acknowledged)
                break;
            // The same counting applies here: with MAX_NACKS at 2, the third bad answer fails
            // after two NACKs.
            if (nacks++ == MAX_NACKS)
                return fail(LinkError::Garbled);
            ++stats_.nacks_sent;
            if (!send(NACK_FRAME, sizeof NACK_FRAME))
                return fail(LinkError::PortFailed);
            deadline = Clock::now() + wire_time(sizeof NACK_FRAME, baud_) + answer_wire + slack +
                       std::chrono::milliseconds(answer_ms);
            break;
        case FrameKind::Information:
            // An answer to another command is a late one from an earlier exchange and is dropped;
            // waiting goes on against the same deadline.
            if (!answers(parser_.payload(), parser_.size(), command)) {
                ++stats_.late_answers;
                break;
            }
            // answer must have room for parser_.size() bytes, at most MAX_PAYLOAD, which equals
            // MAX_ANSWER.
            std::memcpy(answer, parser_.payload(), parser_.size());
            *answer_size = parser_.size();
            return LinkError::None;
        }
    }
}

}  // namespace pn532
