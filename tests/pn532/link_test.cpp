// The link's dialogue over a real pseudo-terminal, with a scripted chip on
// the other end: what it does with NACKs, bad checksums, late answers, a
// lost ACK, the error frame, silence and noise, and how long each takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "frame.h"
#include "link.h"
#include "serial.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the wire frame for a payload. The buffer starts at MAX_FRAME bytes and is cut to the
// length encode_frame reports, so a payload the encoder refuses comes back as an empty vector.
Bytes frame_of(const Bytes &payload)
{
    Bytes out(pn532::MAX_FRAME);
    out.resize(pn532::encode_frame(payload.data(), payload.size(), out.data(), out.size()));
    return out;
}

// The fixed frames, six bytes for ACK and NACK and eight for the error frame, are copied from the
// library's own tables so the chip sends exactly what the link looks for.
const Bytes kAck(pn532::ACK_FRAME, pn532::ACK_FRAME + 6);
const Bytes kNack(pn532::NACK_FRAME, pn532::NACK_FRAME + 6);
const Bytes kError(pn532::ERROR_FRAME, pn532::ERROR_FRAME + 8);
const Bytes kFirmware = {0xD4, 0x02};
// The answer code 03 is one above the command's 02, as 4A is answered by 4B and 40 by 41 in the
// other tests.
const Bytes kFirmwareAnswer = {0xD5, 0x03, 0x32, 0x01, 0x06, 0x07};

// The chip's side: for the n-th frame it receives (information frames,
// ACKs and NACKs alike, counted from 0) `script(n, kind)` says what to write.
class ScriptedChip {
  public:
    using Script = std::function<Bytes(int n, pn532::FrameKind kind)>;
    // noise_ms: for that long it also sends bytes that are no frame, as fast
    // as the line takes them.
    explicit ScriptedChip(Script script, int noise_ms = 0) : script_(std::move(script))
    {
        // Set before the thread starts, since run reads it. With noise_ms 0 the deadline is
        // already past, so no noise is sent.
        noise_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(noise_ms);
        // Non-blocking, so a noise write to a full line fails with EAGAIN instead of stalling the
        // loop that also has to read and answer.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The link can open the slave side only after grantpt and unlockpt; ptsname then gives the
        // path it opens.
        grantpt(master_);
        unlockpt(master_);
        path_ = ptsname(master_);
        // Started last, once master_ and path_ hold their values, because run uses both straight
        // away.
        thread_ = std::thread([this] { run(); });
    }
    // Stops the loop and joins before closing the descriptor, so the thread never uses a closed
    // one. The join waits about one poll of at most 20 ms.
    ~ScriptedChip()
    {
        stop_ = true;
        thread_.join();
        close(master_);
    }
    const std::string &path() const { return path_; }
    // Read from the test thread while the chip thread counts, hence the atomic.
    int frames() const { return frames_; }
    // Returns a copy taken under the lock, because the chip thread appends to the list while it
    // runs.
    std::vector<pn532::FrameKind> kinds() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return kinds_;
    }

  private:
    // Each pass may send a burst of noise, then waits for input, feeds all of it to the parser and
    // answers each complete frame, bad ones included, with whatever the script returns.
    void run()
    {
        pn532::Parser parser;
        std::uint8_t buffer[256];
        // The noise holds no zero byte, so the parser can never open a frame on it.
        const Bytes noise(64, 0x11);
        while (!stop_) {
            const bool noisy = std::chrono::steady_clock::now() < noise_until_;
            // EAGAIN means the line is full, so that burst is dropped and the next pass tries
            // again. Any other write error ends the thread.
            if (noisy && write(master_, noise.data(), noise.size()) < 0 && errno != EAGAIN)
                return;
            pollfd readable = {master_, POLLIN, 0};
            // A 1 ms wait while noisy keeps the bursts coming. Otherwise the 20 ms wait bounds how
            // long a set stop_ goes unnoticed.
            if (poll(&readable, 1, noisy ? 1 : 20) <= 0)
                continue;
            const ssize_t n = read(master_, buffer, sizeof buffer);
            // A failed or empty read backs off 5 ms instead of spinning.
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            std::size_t at = 0;
            // feed returns after each complete frame, so the rest of the read is fed again until
            // all of it is used. An ACK and an answer in one read therefore count as two frames.
            while (at < static_cast<std::size_t>(n)) {
                at += parser.feed(buffer + at, static_cast<std::size_t>(n) - at);
                if (parser.kind() == pn532::FrameKind::None)
                    continue;
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    kinds_.push_back(parser.kind());
                }
                // frames_++ hands the script the count before this frame, so the first frame is n
                // = 0. The script runs outside the lock.
                const Bytes out = script_(frames_++, parser.kind());
                // An empty reply writes nothing, which is how a script stays silent.
                if (!out.empty() && write(master_, out.data(), out.size()) < 0)
                    return;
            }
        }
    }
    Script script_;
    int master_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> frames_{0};
    std::chrono::steady_clock::time_point noise_until_;
    mutable std::mutex lock_;
    std::vector<pn532::FrameKind> kinds_;
};

// Joins several frames into one write, so the link reads them together, the way an ACK and its
// answer can arrive.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// error, answer and ms describe only the last exchange, and answer is empty unless that exchange
// succeeded; stats covers all of them.
struct Result {
    pn532::LinkError error;
    Bytes answer;
    long ms;
    pn532::LinkStats stats;
};

// One exchange of GetFirmwareVersion (answer bound 100 ms) through the link.
Result exchange_with(ScriptedChip &chip, int times = 1)
{
    pn532::SerialPort port;
    // A helper that returns a value cannot use ASSERT_EQ, so a failed open is recorded and the
    // exchange still runs.
    EXPECT_EQ(port.open(chip.path().c_str(), 115200), pn532::OpenError::None);
    pn532::Link link(port);
    Result r{};
    for (int i = 0; i < times; ++i) {
        std::uint8_t answer[pn532::Link::MAX_ANSWER];
        std::size_t size = 0;
        const auto start = std::chrono::steady_clock::now();
        r.error = link.exchange(kFirmware.data(), kFirmware.size(), 100, answer, &size);
        r.ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
        r.answer = r.error == pn532::LinkError::None ? Bytes(answer, answer + size) : Bytes();
    }
    r.stats = link.stats();
    return r;
}

TEST(Link, AckThenAnswer)
{
    // A single write answers the command with an ACK followed by the answer, so only one frame
    // goes out.
    ScriptedChip chip([](int, pn532::FrameKind) { return cat({kAck, frame_of(kFirmwareAnswer)}); });
    const Result r = exchange_with(chip);
    EXPECT_EQ(r.error, pn532::LinkError::None);
    EXPECT_EQ(r.answer, kFirmwareAnswer);
    EXPECT_EQ(r.stats.frames_sent, 1u);
}

TEST(Link, ANackFromTheChipGetsTheFrameAgain)
{
    // The command (n 0) is NACKed and the resent command (n 1) is answered. The chip sees two
    // frames in all, so the link sends no ACK or NACK of its own here.
    ScriptedChip chip([](int n, pn532::FrameKind) { return n == 0 ? kNack : cat({kAck, frame_of(kFirmwareAnswer)}); });
    const Result r = exchange_with(chip);
    EXPECT_EQ(r.error, pn532::LinkError::None);
    EXPECT_EQ(r.answer, kFirmwareAnswer);
    EXPECT_EQ(r.stats.resends, 1u);
    EXPECT_EQ(chip.frames(), 2);
}

TEST(Link, EndlessNacksEndAfterTwoResends)
{
    // Every frame is NACKed. The first send plus two resends makes three, after which the link
    // gives up with Garbled.
    ScriptedChip chip([](int, pn532::FrameKind) { return kNack; });
    const Result r = exchange_with(chip);
    EXPECT_EQ(r.error, pn532::LinkError::Garbled);
    EXPECT_EQ(r.stats.frames_sent, 3u);
}

TEST(Link, ABadChecksumGetsANackAndTheAnswerAgain)
{
    Bytes bad = frame_of(kFirmwareAnswer);
    // In a normal frame the data checksum is the byte just before the trailing postamble.
    bad[bad.size() - 2] ^= 0x01;  // DCS
    // Trace: the command gets an ACK and the bad answer. The link NACKs it (n 1, kind Nack) and
    // gets the good answer back. Any other frame is met with silence.
    ScriptedChip chip([&](int n, pn532::FrameKind kind) {
        if (n == 0)
            return cat({kAck, bad});
        return kind == pn532::FrameKind::Nack ? frame_of(kFirmwareAnswer) : Bytes();
    });
    const Result r = exchange_with(chip);
    EXPECT_EQ(r.error, pn532::LinkError::None);
    EXPECT_EQ(r.answer, kFirmwareAnswer);
    EXPECT_EQ(r.stats.nacks_sent, 1u);
    EXPECT_EQ(r.stats.bad_frames, 1u);
}

TEST(Link, OnlyBadAnswersEndGarbledAfterTwoNacks)
{
    Bytes bad = frame_of(kFirmwareAnswer);
    // Byte 4 is the length checksum, after 00 00 FF and the length byte.
    bad[4] ^= 0x01;  // LCS
    // Every reply is bad, so each of the link's two NACKs brings back the same bad frame. The
    // third bad frame ends the exchange with Garbled.
    ScriptedChip chip([&](int n, pn532::FrameKind) { return n == 0 ? cat({kAck, bad}) : bad; });
    const Result r = exchange_with(chip);
    EXPECT_EQ(r.error, pn532::LinkError::Garbled);
    EXPECT_EQ(r.stats.nacks_sent, 2u);
}

TEST(Link, LateAnswersToOtherCommandsAreDropped)
{
    ScriptedChip chip([](int, pn532::FrameKind) {
        // D5 41 answers command 40, not 02. The link has to skip it, count it as late and keep
        // waiting for the firmware answer that follows.
        return cat({kAck, frame_of({0xD5, 0x41, 0x00}), frame_of(kFirmwareAnswer)});
    });
    const Result r = exchange_with(chip);
    EXPECT_EQ(r.error, pn532::LinkError::None);
    EXPECT_EQ(r.answer, kFirmwareAnswer);
    EXPECT_EQ(r.stats.late_answers, 1u);
}

TEST(Link, AnAnswerWithoutItsAckIsTaken)
{
    // There is no ACK at all, and the answer alone completes the exchange.
    ScriptedChip chip([](int, pn532::FrameKind) { return frame_of(kFirmwareAnswer); });
    const Result r = exchange_with(chip);
    EXPECT_EQ(r.error, pn532::LinkError::None);
    EXPECT_EQ(r.answer, kFirmwareAnswer);
}

TEST(Link, TheErrorFrameIsARefusal)
{
    ScriptedChip chip([](int, pn532::FrameKind) { return cat({kAck, kError}); });
    EXPECT_EQ(exchange_with(chip).error, pn532::LinkError::Refused);
}

TEST(Link, SilenceEndsWithinTheAckBoundAndTheNextExchangeAbortsFirst)
{
    // The link's abort ACK (n 1) is met with silence too, so only the repeated command (n 2) is
    // answered.
    ScriptedChip chip([](int n, pn532::FrameKind kind) {
        // Silent to the first command; then itself again.
        if (n == 0 || kind != pn532::FrameKind::Information)
            return Bytes();
        return cat({kAck, frame_of(kFirmwareAnswer)});
    });
    pn532::SerialPort port;
    ASSERT_EQ(port.open(chip.path().c_str(), 115200), pn532::OpenError::None);
    pn532::Link link(port);
    std::uint8_t answer[pn532::Link::MAX_ANSWER];
    std::size_t size = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.exchange(kFirmware.data(), kFirmware.size(), 100, answer, &size), pn532::LinkError::Silent);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(pn532::Link::ACK_SLACK_MS + 100));
    EXPECT_TRUE(link.out_of_step());
    EXPECT_EQ(link.exchange(kFirmware.data(), kFirmware.size(), 100, answer, &size), pn532::LinkError::None);
    EXPECT_EQ(Bytes(answer, answer + size), kFirmwareAnswer);
    // The chip should have seen the first command, the abort ACK and the second command, which is
    // three frames and one resync.
    EXPECT_EQ(link.stats().resyncs, 1u);
    const std::vector<pn532::FrameKind> kinds = chip.kinds();
    ASSERT_EQ(kinds.size(), 3u);
    EXPECT_EQ(kinds[1], pn532::FrameKind::Ack) << "the abort comes before the next command";
    EXPECT_EQ(kinds[2], pn532::FrameKind::Information);
}

TEST(Link, AnAckWithoutAnAnswerEndsWithinTheAnswerBound)
{
    ScriptedChip chip([](int, pn532::FrameKind) { return kAck; });
    const Result r = exchange_with(chip);
    EXPECT_EQ(r.error, pn532::LinkError::NoAnswer);
    // ACK bound, then 100 ms + the wire time of 64 bytes + the slack.
    EXPECT_LT(r.ms, 100 + 6 + pn532::Link::ACK_SLACK_MS + 200);
    // The exchange cannot end before the 100 ms answer bound has run out. For the upper bound, 64
    // bytes at 10 bits each at 115200 baud take about 5.6 ms, which is the 6 there.
    EXPECT_GE(r.ms, 100);
}

TEST(Link, EndlessNoiseEndsAtTheDeadline)
{
    // The chip sends noise for 3000 ms and answers nothing, which lasts far longer than the bound
    // checked below.
    ScriptedChip chip([](int, pn532::FrameKind) { return Bytes(); }, 3000);
    const Result r = exchange_with(chip);
    EXPECT_EQ(r.error, pn532::LinkError::Silent);
    EXPECT_LT(r.ms, pn532::Link::ACK_SLACK_MS + 100) << "a device that never stops sending still ends";
}

}  // namespace
