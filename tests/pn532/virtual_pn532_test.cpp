// The virtual PN532, pure: host frames in, the chip's frames out. Each case
// is a dialogue: a command (or raw bytes) and what comes back, frame by frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame.h"
#include "hex_bytes.h"
#include "mifare/card.h"
#include "virtual_pn532.h"

namespace {

using pn532_test::Bytes;
using pn532_test::from_hex;
using pn532_test::to_hex;

// Encodes a hex payload as a PN532 frame. The buffer starts at MAX_FRAME bytes and is cut to the
// length encode_frame reports.
Bytes frame(const std::string &payload_hex)
{
    const Bytes payload = from_hex(payload_hex);
    Bytes out(pn532::MAX_FRAME);
    out.resize(pn532::encode_frame(payload.data(), payload.size(), out.data(), out.size()));
    return out;
}

const Bytes kAck(pn532::ACK_FRAME, pn532::ACK_FRAME + 6);
const Bytes kNack(pn532::NACK_FRAME, pn532::NACK_FRAME + 6);
// A wake-up preamble. On its own it yields no frames; it only takes the chip out of sleep.
const Bytes kWake = from_hex("55 55 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

// UID 11 22 33 44; block 4 = 00..0F; sector 2 keyed with A0..A5; block 13
// (sector 3, block 1) unreadable with key A.
mifare::Card sample_card(mifare::CardType type = mifare::CardType::Classic1K)
{
    // Starts from a fresh card's image and edits it. Block 4 gets 00..0F. Block 11, sector 2's
    // trailer, gets key A in bytes 0-5. Block 15, sector 3's trailer, gets new access bits at byte
    // 6. The edited image is then loaded into a new card.
    const std::uint8_t uid[4] = {0x11, 0x22, 0x33, 0x44};
    mifare::Card card(type, uid);
    Bytes image(card.image_size());
    card.export_image(image.data(), image.size());
    for (int i = 0; i < 16; ++i) image[4 * 16 + i] = static_cast<std::uint8_t>(i);
    const std::uint8_t key[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    std::copy(key, key + 6, image.begin() + 11 * 16);
    const std::uint8_t hidden[4] = {0, 7, 0, 1};
    mifare::encode_access_bits(hidden, image.data() + 15 * 16 + 6);
    mifare::Card out(type, uid);
    // from_image fills out in place; its return value is not checked here.
    mifare::Card::from_image(image.data(), image.size(), &out);
    return out;
}

class Chip {
  public:
    // The sample card is the default. A UID and its length can replace the card's own UID, as the
    // 7-byte test does.
    explicit Chip(const mifare::Card &card = sample_card(), const std::uint8_t *uid = nullptr, std::size_t n = 0)
        : chip_(card, uid, n)
    {
    }
    // Everything the chip sends for these bytes, one frame a line-piece:
    // "ACK", "ERROR", "NACK", the answer payload in hex, or "NOISE".
    std::string send(const Bytes &bytes)
    {
        std::vector<Bytes> out;
        chip_.receive(bytes.data(), bytes.size(), &out);
        std::string text;
        for (const Bytes &chunk : out) {
            // A fresh parser for each chunk, so state cannot carry over from an earlier frame.
            pn532::Parser parser;
            const std::size_t used = parser.feed(chunk.data(), chunk.size());
            if (!text.empty())
                text += " | ";
            // A chunk counts as a frame only if the parser used all of it but at most one byte.
            // For a 10-byte chunk, using 9 bytes is a frame, while using 8 is NOISE.
            if (used + 1 < chunk.size()) {
                text += "NOISE";
                continue;
            }
            switch (parser.kind()) {
            case pn532::FrameKind::Ack: text += "ACK"; break;
            case pn532::FrameKind::Nack: text += "NACK"; break;
            case pn532::FrameKind::Error: text += "ERROR"; break;
            case pn532::FrameKind::Information: text += to_hex(parser.payload(), parser.size()); break;
            default: text += "NOISE"; break;
            }
        }
        return text;
    }
    std::string command(const std::string &payload_hex) { return send(frame(payload_hex)); }
    // Awake, in normal mode, with bounded activation retries.
    void ready()
    {
        ASSERT_EQ(send(kWake), "");
        ASSERT_EQ(command("D4 14 01"), "ACK | D5 15");
        // Sets the activation retries to a bounded count. Without this step a missing card gets no
        // answer at all, as EndlessRetries shows.
        ASSERT_EQ(command("D4 32 05 FF 01 02"), "ACK | D5 33");
    }
    vpn532::VirtualPn532 &operator*() { return chip_; }
    vpn532::VirtualPn532 *operator->() { return &chip_; }

  private:
    vpn532::VirtualPn532 chip_;
};

// One target listed with UID 11 22 33 44; kNoTarget is the same answer with zero targets.
const std::string kListed = "ACK | D5 4B 01 01 00 04 08 04 11 22 33 44";
const std::string kNoTarget = "ACK | D5 4B 00";
// Authentication of block 4 with the factory key and the sample UID.
const std::string kAuthA4 = "D4 40 01 60 04 FF FF FF FF FF FF 11 22 33 44";

TEST(VirtualPn532, SleepsUntilTheWakeUpAndTakesOnlySamConfigurationFirst)
{
    Chip chip;
    EXPECT_TRUE(chip->asleep());
    // The chip is asleep, so the frame is dropped without even an ACK.
    EXPECT_EQ(chip.command("D4 14 01"), "") << "asleep: the frame is lost";
    EXPECT_EQ(chip.send(from_hex("55")), "");
    EXPECT_FALSE(chip->asleep());
    EXPECT_EQ(chip.command("D4 02"), "ACK | ERROR") << "low-battery mode takes SAMConfiguration only";
    EXPECT_EQ(chip.command("D4 14 01"), "ACK | D5 15");
    EXPECT_EQ(chip.command("D4 02"), "ACK | D5 03 32 01 06 07");
    EXPECT_EQ(chip.command("D4 00 00 6C 69 62 6E 66 63"), "ACK | D5 01 00 6C 69 62 6E 66 63");
    EXPECT_EQ(chip.command("D4 16 F0"), "ACK | D5 17 00");
    EXPECT_TRUE(chip->asleep()) << "PowerDown";
    EXPECT_EQ(chip.command("D4 02"), "");
    EXPECT_EQ(chip.send(kWake), "");
    // PowerDown puts the chip back to sleep, but the wake that follows needs no new
    // SAMConfiguration.
    EXPECT_EQ(chip.command("D4 02"), "ACK | D5 03 32 01 06 07") << "after PowerDown, no SAMConfiguration needed";
    // Two wakeups: the single 0x55 earlier and the kWake after PowerDown.
    EXPECT_EQ(chip->counts().wakeups, 2u);
}

TEST(VirtualPn532, FramesItDoesNotLike)
{
    Chip chip;
    chip.ready();
    EXPECT_EQ(chip.send(from_hex("00 00 FF 02 FE D4 02 2B 00")), "") << "bad checksum: nothing";
    EXPECT_EQ(chip.command("D4 EE"), "ACK | ERROR") << "unknown command";
    EXPECT_EQ(chip.command("D5 03"), "") << "a frame of the other direction";
    EXPECT_EQ(chip.command("D4 14 09"), "ACK | ERROR") << "no such SAM mode";
    EXPECT_EQ(chip.command("D4 06 63"), "ACK | ERROR") << "half a register address";
    EXPECT_EQ(chip.command("D4 32 05 FF"), "ACK | ERROR");
    // The two frames dropped without an ACK are the ones counted; the ones answered ACK | ERROR
    // are not.
    EXPECT_EQ(chip->counts().bad_in, 2u);
}

TEST(VirtualPn532, NackGetsTheLastAnswerAgain)
{
    Chip chip;
    chip.ready();
    EXPECT_EQ(chip.command("D4 02"), "ACK | D5 03 32 01 06 07");
    // The NACK brings back only the answer frame, with no new ACK.
    EXPECT_EQ(chip.send(kNack), "D5 03 32 01 06 07");
    EXPECT_EQ(chip->counts().nacks_in, 1u);
}

TEST(VirtualPn532, RegistersKeepWhatWasWritten)
{
    Chip chip;
    chip.ready();
    EXPECT_EQ(chip.command("D4 06 63 02 63 03"), "ACK | D5 07 00 00");
    EXPECT_EQ(chip.command("D4 08 63 02 80 63 03 83"), "ACK | D5 09");
    // Reading the registers in swapped order shows that each register keeps its own value.
    EXPECT_EQ(chip.command("D4 06 63 03 63 02"), "ACK | D5 07 83 80");
}

TEST(VirtualPn532, ReadsAndWritesThroughTheCardModel)
{
    Chip chip;
    chip.ready();
    EXPECT_EQ(chip.command("D4 4A 01 00"), kListed);
    EXPECT_EQ(chip.command(kAuthA4), "ACK | D5 41 00");
    EXPECT_EQ(chip.command("D4 40 01 30 04"), "ACK | D5 41 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    EXPECT_EQ(chip.command("D4 40 01 A0 05 F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF"), "ACK | D5 41 00");
    EXPECT_EQ(chip.command("D4 40 01 30 05"), "ACK | D5 41 00 F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF");
    EXPECT_EQ(chip.command("D4 40 01 30 07"), "ACK | D5 41 00 00 00 00 00 00 00 FF 07 80 69 FF FF FF FF FF FF")
        << "key A reads back as zeros";
    EXPECT_EQ(chip.command("D4 40 02 30 04"), "ACK | D5 41 27") << "no target 2";
    // Worked count: one authentication, three reads and one write reach the card. With the read
    // for target 2 that makes six InDataExchange calls: 1 + 3 + 1 + 1.
    EXPECT_EQ(chip->counts().mifare_auth, 1u);
    EXPECT_EQ(chip->counts().mifare_read, 3u) << "the read for target 2 never reached the card";
    EXPECT_EQ(chip->counts().mifare_write, 1u);
    EXPECT_EQ(chip->counts().in_data_exchange, 6u);
}

TEST(VirtualPn532, RefusalsLeaveTheCardIdleUntilActivatedAgain)
{
    Chip chip;
    chip.ready();
    EXPECT_EQ(chip.command("D4 4A 01 00"), kListed);
    EXPECT_EQ(chip.command("D4 40 01 60 08 FF FF FF FF FF FF 11 22 33 44"), "ACK | D5 41 14") << "sector 2's key differs";
    // After a refused authentication the card stays idle, so even the right key for block 4 gets
    // no answer until the card is listed again.
    EXPECT_EQ(chip.command(kAuthA4), "ACK | D5 41 01") << "the card is idle and does not answer";
    EXPECT_EQ(chip.command("D4 4A 01 00"), kListed);
    EXPECT_EQ(chip.command("D4 40 01 60 08 A0 A1 A2 A3 A4 A5 11 22 33 44"), "ACK | D5 41 00");
    EXPECT_EQ(chip.command("D4 40 01 30 04"), "ACK | D5 41 13") << "another sector's block: NAK";
    // The refused read of block 4 also left the card idle, so block 8 gets no answer either.
    EXPECT_EQ(chip.command("D4 40 01 30 08"), "ACK | D5 41 01");
    EXPECT_EQ(chip.command("D4 4A 01 00"), kListed);
    EXPECT_EQ(chip.command("D4 40 01 60 0C FF FF FF FF FF FF 11 22 33 44"), "ACK | D5 41 00");
    EXPECT_EQ(chip.command("D4 40 01 30 0D"), "ACK | D5 41 13") << "forbidden by the access bits";
    EXPECT_EQ(chip.command("D4 4A 01 00"), kListed);
    // The substring swap replaces block 04 in kAuthA4 with 00, giving an authentication of block 0
    // with the same key and UID.
    EXPECT_EQ(chip.command(kAuthA4.substr(0, 12) + "00" + kAuthA4.substr(14)), "ACK | D5 41 00");
    EXPECT_EQ(chip.command("D4 40 01 A0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), "ACK | D5 41 13")
        << "block 0 is never written";
    EXPECT_EQ(chip.command("D4 4A 01 00"), kListed);
    // Only the last UID byte differs, yet that is enough for the authentication to fail.
    EXPECT_EQ(chip.command("D4 40 01 60 04 FF FF FF FF FF FF 11 22 33 45"), "ACK | D5 41 14")
        << "authentication with another UID fails";
}

TEST(VirtualPn532, HaltedCardsIgnoreTheActivationUntilTheFieldIsCycled)
{
    Chip chip;
    chip.ready();
    EXPECT_EQ(chip.command("D4 4A 01 00"), kListed);
    EXPECT_EQ(chip.command("D4 42 50 00"), "ACK | D5 43 01") << "a halted card does not answer HLTA";
    EXPECT_EQ(chip->card().state(), mifare::CardState::Halt);
    EXPECT_EQ(chip.command("D4 4A 01 00"), kNoTarget) << "InListPassiveTarget sends REQA";
    EXPECT_EQ(chip.command("D4 42 26"), "ACK | D5 43 01") << "REQA through InCommunicateThru: silence too";
    // Turns the field off; the next command turns it on, which releases the halted card.
    EXPECT_EQ(chip.command("D4 32 01 00"), "ACK | D5 33");
    EXPECT_FALSE(chip->field_on());
    EXPECT_EQ(chip.command("D4 32 01 01"), "ACK | D5 33");
    EXPECT_EQ(chip.command("D4 4A 01 00"), kListed);
    EXPECT_EQ(chip.command("D4 42 50 00"), "ACK | D5 43 01");
    // Unlike InListPassiveTarget, a WUPA reaches the halted card, and the anticollision and select
    // that follow complete the activation by hand.
    EXPECT_EQ(chip.command("D4 42 52"), "ACK | D5 43 00 04 00") << "WUPA wakes it";
    EXPECT_EQ(chip.command("D4 42 93 20"), "ACK | D5 43 00 11 22 33 44 44");
    EXPECT_EQ(chip.command("D4 42 93 70 11 22 33 44 44"), "ACK | D5 43 00 08");
    EXPECT_EQ(chip->counts().halts, 2u);
}

TEST(VirtualPn532, EndlessRetriesWaitForACardAndAnAckAbortsThem)
{
    Chip chip;
    ASSERT_EQ(chip.send(kWake), "");
    ASSERT_EQ(chip.command("D4 14 01"), "ACK | D5 15");
    chip->remove_card();
    // The chip is never made ready here, so it still retries without end and sends only the ACK
    // while no card is present.
    EXPECT_EQ(chip.command("D4 4A 01 00"), "ACK") << "MxRtyPassiveActivation FF: no answer at all";
    EXPECT_EQ(chip.send(kAck), "");
    // Retries set to 0 make a missing card answer at once with zero targets.
    EXPECT_EQ(chip.command("D4 32 05 FF 01 00"), "ACK | D5 33");
    EXPECT_EQ(chip.command("D4 4A 01 00"), kNoTarget);
    EXPECT_EQ(chip.command("D4 4A 01 03 00"), kNoTarget) << "type B: nothing modelled";
    EXPECT_EQ(chip.command("D4 40 01 30 04"), "ACK | D5 41 27");
}

TEST(VirtualPn532, SevenByteUidAndFourK)
{
    const std::uint8_t uid7[7] = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    Chip chip(sample_card(mifare::CardType::Classic4K), uid7, 7);
    chip.ready();
    EXPECT_EQ(chip.command("D4 4A 01 00"), "ACK | D5 4B 01 01 00 42 18 07 04 11 22 33 44 55 66");
    // The authentication does not use the first four bytes of a 7-byte UID; the one that succeeds
    // below uses the last four.
    EXPECT_EQ(chip.command("D4 40 01 60 80 FF FF FF FF FF FF 04 11 22 33"), "ACK | D5 41 14")
        << "the first four bytes are not what a 7-byte card authenticates with";
    EXPECT_EQ(chip.command("D4 4A 01 00"), "ACK | D5 4B 01 01 00 42 18 07 04 11 22 33 44 55 66");
    EXPECT_EQ(chip.command("D4 40 01 60 80 FF FF FF FF FF FF 33 44 55 66"), "ACK | D5 41 00");
    // Block 0x80 is 128, the first block of 4K sector 32. That sector has 16 blocks, 128 to 143,
    // so 0x8F is its trailer.
    EXPECT_EQ(chip.command("D4 40 01 30 8F"), "ACK | D5 41 00 00 00 00 00 00 00 FF 07 80 69 FF FF FF FF FF FF")
        << "the trailer of 4K sector 32";
}

TEST(VirtualPn532, BaudRateChangesOnceTheHostAcknowledges)
{
    Chip chip;
    chip.ready();
    EXPECT_EQ(chip.command("D4 10 00"), "ACK | D5 11");
    EXPECT_EQ(chip->line_baud(), 115200);
    // The new rate waits until the host acknowledges the answer; until then the line keeps 115200.
    EXPECT_EQ(chip->pending_baud(), 9600);
    EXPECT_EQ(chip.send(kAck), "");
    EXPECT_EQ(chip->line_baud(), 9600);
    EXPECT_EQ(chip.command("D4 10 09"), "ACK | ERROR") << "no rate code 9";
}

TEST(VirtualPn532, FaultsAfterSoManyCommands)
{
    Chip removed;
    removed.ready();
    // The fault hits after two commands: the listing and the authentication pass, and the third
    // command finds no card.
    removed->set_fault(vpn532::Fault::RemoveCard, 2);
    EXPECT_EQ(removed.command("D4 4A 01 00"), kListed);
    EXPECT_EQ(removed.command(kAuthA4), "ACK | D5 41 00");
    EXPECT_EQ(removed.command("D4 40 01 30 04"), "ACK | D5 41 27") << "the target went with the card";
    EXPECT_EQ(removed.command("D4 4A 01 00"), kNoTarget);
    EXPECT_FALSE(removed->card_present());

    Chip silent;
    silent.ready();
    silent->set_fault(vpn532::Fault::Silent, 1);
    EXPECT_EQ(silent.command("D4 02"), "ACK | D5 03 32 01 06 07");
    // After one answered command the chip says nothing more, even to a wake and a
    // SAMConfiguration.
    EXPECT_EQ(silent.command("D4 02"), "");
    EXPECT_EQ(silent.send(kWake), "");
    EXPECT_EQ(silent.command("D4 14 01"), "");

    Chip noisy;
    noisy.ready();
    // With a count of 0 the very first answer is noise, and no real answer gets through.
    noisy->set_fault(vpn532::Fault::Garbage, 0);
    const std::string noise = noisy.command("D4 02");
    EXPECT_NE(noise.find("NOISE"), std::string::npos) << noise;
    EXPECT_EQ(noise.find("D5 03"), std::string::npos) << noise;
}

TEST(VirtualPn532, CountsInAFixedFormat)
{
    Chip chip;
    chip.ready();
    chip.command("D4 4A 01 00");
    const std::string text = vpn532::format_counts(chip->counts());
    // The wake bytes are not a frame, so the three frames are SAMConfiguration, the retry setting
    // and the listing.
    EXPECT_NE(text.find("frames=3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("in_list_passive_target=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("sam_configuration=1\n"), std::string::npos) << text;
    // rfind at position 0 checks that the text begins with the bytes_in line.
    EXPECT_EQ(text.rfind("bytes_in=", 0), 0u) << text;
}

}  // namespace
