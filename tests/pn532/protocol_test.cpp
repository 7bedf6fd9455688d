// The PN532 frame codec and command layer, pure: tables of cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "commands.h"
#include "frame.h"
#include "hex_bytes.h"

namespace {

using pn532_test::Bytes;
using pn532_test::from_hex;
using pn532_test::to_hex;

// Encodes a payload the way frame_of does in the link tests. A refused payload such as the empty
// one yields an empty vector.
Bytes encode(const Bytes &payload)
{
    Bytes frame(pn532::MAX_FRAME);
    frame.resize(pn532::encode_frame(payload.data(), payload.size(), frame.data(), frame.size()));
    return frame;
}

// What a parser makes of a stream: one line per frame, "ACK", "NACK",
// "ERROR", "INFO <payload>", "BAD <defect>", then "OPEN" if a frame is
// still incomplete at the end.
std::string parse_all(const Bytes &stream, std::size_t chunk = 0, std::size_t max_payload = pn532::MAX_PAYLOAD)
{
    // chunk 0 feeds the whole stream at once. Otherwise the stream goes in pieces of chunk bytes,
    // so a 10-byte stream with chunk 3 is fed as 3, 3, 3 and 1.
    pn532::Parser parser(max_payload);
    std::string out;
    std::size_t at = 0;
    while (at < stream.size()) {
        std::size_t n = chunk ? std::min(chunk, stream.size() - at) : stream.size() - at;
        std::size_t used = 0;
        while (used < n) {
            // feed stops after each complete frame, so it is called again on the rest of the
            // piece, and the kind is checked after every call.
            used += parser.feed(stream.data() + at + used, n - used);
            switch (parser.kind()) {
            case pn532::FrameKind::None: break;
            case pn532::FrameKind::Ack: out += "ACK;"; break;
            case pn532::FrameKind::Nack: out += "NACK;"; break;
            case pn532::FrameKind::Error: out += "ERROR;"; break;
            case pn532::FrameKind::Information:
                out += std::string(parser.extended() ? "XINFO " : "INFO ") + to_hex(parser.payload(), parser.size()) +
                       ";";
                break;
            case pn532::FrameKind::Bad:
                out += "BAD " + std::to_string(static_cast<int>(parser.why())) + ";";
                break;
            }
        }
        at += n;
    }
    // A frame that was begun but not finished shows up only here, as OPEN.
    if (parser.in_frame())
        out += "OPEN;";
    return out;
}

// The defects as numbers, so expected strings can be written as "BAD <n>;".
constexpr int kLcs = static_cast<int>(pn532::Defect::LengthChecksum);
constexpr int kDcs = static_cast<int>(pn532::Defect::DataChecksum);
constexpr int kBig = static_cast<int>(pn532::Defect::Oversized);
constexpr int kEmpty = static_cast<int>(pn532::Defect::Empty);

struct EncodeCase {
    const char *name;
    std::string payload;
    std::string frame;  // "" when refused
};

// Makes gtest print the case's name on failure instead of its raw fields.
void PrintTo(const EncodeCase &c, std::ostream *os) { *os << c.name; }

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, GivesTheFrame)
{
    const EncodeCase &c = GetParam();
    // Both sides go through from_hex and to_hex, so the spacing of the expected text does not
    // matter and a mismatch reads as hex.
    EXPECT_EQ(to_hex(encode(from_hex(c.payload))), to_hex(from_hex(c.frame)));
}

// The first three are byte for byte what libnfc 1.8 sends for the same commands.
INSTANTIATE_TEST_SUITE_P(
    Frames, Encode,
    ::testing::Values(EncodeCase{"SamConfiguration", "D4 14 01", "00 00 FF 03 FD D4 14 01 17 00"},
                      EncodeCase{"GetFirmwareVersion", "D4 02", "00 00 FF 02 FE D4 02 2A 00"},
                      EncodeCase{"InListPassiveTarget", "D4 4A 01 00", "00 00 FF 04 FC D4 4A 01 00 E1 00"},
                      EncodeCase{"Answer", "D5 41 00", "00 00 FF 03 FD D5 41 00 EA 00"},
                      EncodeCase{"OneByte", "7F", "00 00 FF 01 FF 7F 81 00"},
                      EncodeCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<EncodeCase> &info) { return std::string(info.param.name); });

// The payload sizes straddle 255, the largest normal length, and end near the extended limit. For
// each size the frame's length field and checksum are checked and the frame is parsed back.
TEST(Encode, SizesDecideNormalOrExtendedAndTooBigIsRefused)
{
    for (std::size_t size : {1u, 2u, 254u, 255u, 256u, 264u, 265u}) {
        Bytes payload(size);
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
        const Bytes frame = encode(payload);
        ASSERT_EQ(frame.size(), pn532::frame_size(size)) << size;
        if (size <= 255) {
            // Length plus its checksum is 0 modulo 256. For 254 bytes, LEN FE and LCS 02 add up to
            // 0x100.
            EXPECT_EQ(frame[3], static_cast<std::uint8_t>(size));
            EXPECT_EQ(static_cast<std::uint8_t>(frame[3] + frame[4]), 0);
        } else {
            EXPECT_EQ(frame[3], 0xFF);
            EXPECT_EQ(frame[4], 0xFF);
            // The extended length is big-endian after the FF FF marker. For 256, the bytes 01 00
            // take the checksum FF, and 01+00+FF is 0x100.
            EXPECT_EQ(frame[5] << 8 | frame[6], static_cast<int>(size));
            EXPECT_EQ(static_cast<std::uint8_t>(frame[5] + frame[6] + frame[7]), 0);
        }
        const std::string expected = std::string(size <= 255 ? "INFO " : "XINFO ") + to_hex(payload) + ";";
        EXPECT_EQ(parse_all(frame), expected) << size;
    }
    // One byte over MAX_PAYLOAD is refused with 0 even though out has room.
    Bytes too_big(pn532::MAX_PAYLOAD + 1, 0xD4);
    std::uint8_t out[pn532::MAX_FRAME + 16];
    EXPECT_EQ(pn532::encode_frame(too_big.data(), too_big.size(), out, sizeof out), 0u);
    const Bytes small = {0xD4, 0x02};
    // D4 02 needs 9 bytes: 00 00 FF, length, checksum, the two payload bytes, the data checksum
    // and 00.
    EXPECT_EQ(pn532::encode_frame(small.data(), small.size(), out, 8), 0u) << "9 bytes do not fit in 8";
    EXPECT_EQ(pn532::encode_frame(small.data(), small.size(), out, 9), 9u);
    // A null payload with a non-zero size is refused.
    EXPECT_EQ(pn532::encode_frame(nullptr, 2, out, sizeof out), 0u);
}

// max_payload is the parser's limit, lowered in some cases to reach the Oversized defect with a
// short stream.
struct ParseCase {
    const char *name;
    std::string stream;
    std::string frames;
    std::size_t max_payload = pn532::MAX_PAYLOAD;
};

void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, WholeAndByteByByte)
{
    // The same stream split three ways must parse alike, so the parser has to carry its state
    // across feeds.
    const ParseCase &c = GetParam();
    const Bytes stream = from_hex(c.stream);
    EXPECT_EQ(parse_all(stream, 0, c.max_payload), c.frames) << "in one piece";
    EXPECT_EQ(parse_all(stream, 1, c.max_payload), c.frames) << "a byte at a time";
    EXPECT_EQ(parse_all(stream, 3, c.max_payload), c.frames) << "three at a time";
}

// The expected output for each checksum defect.
const std::string kBadLcs = "BAD " + std::to_string(kLcs) + ";";
const std::string kBadDcs = "BAD " + std::to_string(kDcs) + ";";

INSTANTIATE_TEST_SUITE_P(
    Frames, Parse,
    ::testing::Values(
        ParseCase{"Ack", "00 00 FF 00 FF 00", "ACK;"},
        ParseCase{"Nack", "00 00 FF FF 00 00", "NACK;"},
        ParseCase{"ErrorFrame", "00 00 FF 01 FF 7F 81 00", "ERROR;"},
        ParseCase{"Answer", "00 00 FF 02 FE D5 15 16 00", "INFO D5 15;"},
        ParseCase{"AckThenAnswerInOneRead", "00 00 FF 00 FF 00 00 00 FF 03 FD D5 41 00 EA 00", "ACK;INFO D5 41 00;"},
        ParseCase{"NoPreambleNoPostamble", "00 FF 02 FE D5 15 16", "INFO D5 15;"},
        ParseCase{"LongPreamble", "00 00 00 00 00 FF 00 FF", "ACK;"},
        ParseCase{"GarbageBefore", "55 55 12 FF 34 00 00 FF 00 FF 00", "ACK;"},
        ParseCase{"FFWithoutZeroIsGarbage", "FF FF 00 FF 00 FF", "ACK;"},
        ParseCase{"BadLengthChecksum", "00 00 FF 03 FC D5 41 00 EA 00", kBadLcs},
        ParseCase{"BadDataChecksum", "00 00 FF 03 FD D5 41 00 EB 00", kBadDcs},
        ParseCase{"BadAckChecksum", "00 00 FF 00 FE 00", kBadLcs},
        ParseCase{"BadFrameThenGood", "00 00 FF 03 FD D5 41 00 EB 00 00 00 FF 00 FF 00", kBadDcs + "ACK;"},
        ParseCase{"Oversized", "00 00 FF 08 F8 D5 41 00 00 00 00 00 00 E9 00", "BAD " + std::to_string(kBig) + ";",
                  4},
        ParseCase{"ExtendedOversized", "00 00 FF FF FF 01 0A F5", "BAD " + std::to_string(kBig) + ";"},
        ParseCase{"ExtendedEmpty", "00 00 FF FF FF 00 00 00", "BAD " + std::to_string(kEmpty) + ";"},
        ParseCase{"ExtendedBadLcs", "00 00 FF FF FF 01 00 00", kBadLcs},
        ParseCase{"Unfinished", "00 00 FF 03 FD D5 41", "OPEN;"},
        ParseCase{"AckUnfinished", "00 00 FF 00", "OPEN;"},
        ParseCase{"Nothing", "", ""},
        ParseCase{"OnlyZeros", "00 00 00 00", ""}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

// The fixed seed makes all 300 rounds the same on every run.
TEST(Parse, RandomPayloadsSurviveAnySplitAndNoise)
{
    std::mt19937 random(532);
    for (int round = 0; round < 300; ++round) {
        Bytes stream;
        std::string expected;
        const int frames = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < frames; ++f) {
            // Noise without a zero byte can never open a frame.
            const int noise = static_cast<int>(random() % 5);
            // The range 1 + x % 255 gives bytes 1..255, never 0.
            for (int i = 0; i < noise; ++i) stream.push_back(static_cast<std::uint8_t>(1 + random() % 255));
            Bytes payload(1 + random() % pn532::MAX_PAYLOAD);
            for (auto &b : payload) b = static_cast<std::uint8_t>(random());
            // Fixing the first byte keeps a one-byte payload from being 7F, whose frame would be
            // the error frame and parse as ERROR.
            payload[0] = 0xD5;
            const Bytes frame = encode(payload);
            stream.insert(stream.end(), frame.begin(), frame.end());
            // Expected output follows the same 255-byte limit between normal and extended frames.
            expected += std::string(payload.size() > 255 ? "XINFO " : "INFO ") + to_hex(payload) + ";";
        }
        // The chunk size is 1..40, so one frame may be split across many feeds, or a piece may
        // hold several frames.
        const std::size_t chunk = 1 + random() % 40;
        ASSERT_EQ(parse_all(stream, chunk), expected) << "round " << round;
    }
}

TEST(Parse, SkippedBytesAreCountedAndResetForgetsAPartialFrame)
{
    pn532::Parser parser;
    // 12 34 56 cannot start a frame and are skipped. 00 FF opens a frame of length 03, which then
    // stays open.
    const Bytes noise = from_hex("12 34 56 00 FF 03");
    parser.feed(noise.data(), noise.size());
    EXPECT_EQ(parser.skipped(), 3u);
    EXPECT_TRUE(parser.in_frame());
    parser.reset();
    EXPECT_FALSE(parser.in_frame());
    const Bytes ack = from_hex("00 00 FF 00 FF 00");
    // feed stops as soon as the length checksum completes the ACK, so 5 of the 6 bytes are used.
    EXPECT_EQ(parser.feed(ack.data(), ack.size()), 5u) << "the postamble is left for the next frame";
    EXPECT_EQ(parser.kind(), pn532::FrameKind::Ack);
}

TEST(Parse, NormalFrameOfTwoHundredFiftyFiveBytes)
{
    Bytes payload(255, 0x11);
    payload[0] = 0xD5;
    const Bytes frame = encode(payload);
    // A length of 255 takes the checksum 01 and stays a normal frame; only the pair FF FF marks an
    // extended one.
    EXPECT_EQ(frame[3], 0xFF);
    EXPECT_EQ(frame[4], 0x01);
    EXPECT_EQ(parse_all(frame), "INFO " + to_hex(payload) + ";");
    // The same frame with a limit of 254 is reported as Oversized.
    EXPECT_EQ(parse_all(frame, 0, 254), "BAD " + std::to_string(kBig) + ";");
}

// ---- Commands

struct BuildCase {
    const char *name;
    Bytes payload;
    std::string expected;
};

// Each builder writes its command here and built copies it straight away, so every case can reuse
// the one buffer.
std::uint8_t g_buffer[pn532::MAX_COMMAND];

Bytes built(std::size_t n) { return Bytes(g_buffer, g_buffer + n); }

void PrintTo(const BuildCase &c, std::ostream *os) { *os << c.name; }

class Build : public ::testing::TestWithParam<BuildCase> {};

TEST_P(Build, Payload) { EXPECT_EQ(to_hex(GetParam().payload), GetParam().expected); }

const std::uint8_t kKey[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const std::uint8_t kUid[4] = {0x11, 0x22, 0x33, 0x44};
const std::uint8_t kData[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

INSTANTIATE_TEST_SUITE_P(
    Commands, Build,
    ::testing::Values(
        BuildCase{"SamConfiguration", built(pn532::sam_configuration(g_buffer)), "D4 14 01"},
        BuildCase{"FieldOff", built(pn532::rf_field(g_buffer, false)), "D4 32 01 00"},
        BuildCase{"FieldOn", built(pn532::rf_field(g_buffer, true)), "D4 32 01 01"},
        BuildCase{"MaxRetries", built(pn532::rf_max_retries(g_buffer, 0xFF, 0x01, 0x02)), "D4 32 05 FF 01 02"},
        BuildCase{"Baud", built(pn532::set_serial_baud_rate(g_buffer, pn532::baud_code(9600))), "D4 10 00"},
        BuildCase{"Firmware", built(pn532::get_firmware_version(g_buffer)), "D4 02"},
        BuildCase{"List", built(pn532::in_list_passive_target(g_buffer)), "D4 4A 01 00"},
        BuildCase{"AuthA", built(pn532::mifare_auth(g_buffer, 1, false, 4, kKey, kUid)),
                  "D4 40 01 60 04 A0 A1 A2 A3 A4 A5 11 22 33 44"},
        BuildCase{"AuthB", built(pn532::mifare_auth(g_buffer, 1, true, 0x80, kKey, kUid)),
                  "D4 40 01 61 80 A0 A1 A2 A3 A4 A5 11 22 33 44"},
        BuildCase{"Read", built(pn532::mifare_read(g_buffer, 1, 63)), "D4 40 01 30 3F"},
        BuildCase{"Write", built(pn532::mifare_write(g_buffer, 1, 5, kData)),
                  "D4 40 01 A0 05 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
        BuildCase{"Halt", built(pn532::halt_a(g_buffer)), "D4 42 50 00"},
        BuildCase{"Release", built(pn532::in_release(g_buffer, 1)), "D4 52 01"}),
    [](const ::testing::TestParamInfo<BuildCase> &info) { return std::string(info.param.name); });

// Codes 0..8 map one to one onto these rates in both directions.
TEST(Commands, BaudCodes)
{
    const int rates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, 1288000};
    for (int code = 0; code < 9; ++code) {
        EXPECT_EQ(pn532::baud_code(rates[code]), code);
        EXPECT_EQ(pn532::baud_of_code(code), rates[code]);
    }
    // An unknown rate or code gives -1 in either direction.
    EXPECT_EQ(pn532::baud_code(4800), -1);
    EXPECT_EQ(pn532::baud_code(0), -1);
    EXPECT_EQ(pn532::baud_of_code(9), -1);
    EXPECT_EQ(pn532::baud_of_code(-1), -1);
}

// count is -1 for an answer the parser rejects.
struct TargetCase {
    const char *name;
    std::string answer;
    int count;
    std::string uid;  // of the first target
    std::string sens_sel;
};

void PrintTo(const TargetCase &c, std::ostream *os) { *os << c.name; }

class TargetList : public ::testing::TestWithParam<TargetCase> {};

// Trace for Classic1K: 01 target, tg 01, sens_res 00 04, sel_res 08, UID length 04, then the four
// UID bytes.
TEST_P(TargetList, Parses)
{
    const TargetCase &c = GetParam();
    const Bytes answer = from_hex(c.answer);
    // Zeroed so that fields the parser leaves untouched do not show stale values.
    pn532::Target t{};
    ASSERT_EQ(pn532::parse_target_list(answer.data(), answer.size(), &t), c.count);
    if (c.count == 1) {
        EXPECT_EQ(to_hex(t.uid, t.uid_size), c.uid);
        EXPECT_EQ(to_hex(Bytes{t.sens_res[0], t.sens_res[1], t.sel_res}), c.sens_sel);
        EXPECT_EQ(t.tg, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TargetList,
    ::testing::Values(TargetCase{"Classic1K", "D5 4B 01 01 00 04 08 04 DE AD BE EF", 1, "DE AD BE EF", "00 04 08"},
                      TargetCase{"Classic4K", "D5 4B 01 01 00 02 18 04 01 02 03 04", 1, "01 02 03 04", "00 02 18"},
                      TargetCase{"SevenByteUid", "D5 4B 01 01 00 44 08 07 04 11 22 33 44 55 66", 1,
                                 "04 11 22 33 44 55 66", "00 44 08"},
                      TargetCase{"WithAts", "D5 4B 01 01 03 44 20 07 04 11 22 33 44 55 66 05 75 77 81 02 80", 1,
                                 "04 11 22 33 44 55 66", "03 44 20"},
                      TargetCase{"None", "D5 4B 00", 0, "", ""},
                      TargetCase{"NoneWithTail", "D5 4B 00 01", -1, "", ""},
                      TargetCase{"TooShort", "D5 4B 01 01 00 04 08", -1, "", ""},
                      TargetCase{"UidCut", "D5 4B 01 01 00 04 08 04 DE AD", -1, "", ""},
                      TargetCase{"OddUidSize", "D5 4B 01 01 00 04 08 05 DE AD BE EF 00", -1, "", ""},
                      TargetCase{"ThreeTargets", "D5 4B 03 01 00 04 08 04 DE AD BE EF", -1, "", ""},
                      TargetCase{"OtherCommand", "D5 41 01 01 00 04 08 04 DE AD BE EF", -1, "", ""},
                      TargetCase{"HostDirection", "D4 4B 01 01 00 04 08 04 DE AD BE EF", -1, "", ""}),
    [](const ::testing::TestParamInfo<TargetCase> &info) { return std::string(info.param.name); });

TEST(Commands, StatusAnswers)
{
    // Sentinels that show whether parse_status wrote each output.
    std::uint8_t status = 0xEE;
    const std::uint8_t *data = nullptr;
    std::size_t size = 99;
    const Bytes read = from_hex("D5 41 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    // Status 00 follows D5 41, and the 16 bytes after it become data and size.
    ASSERT_TRUE(pn532::parse_status(read.data(), read.size(), pn532::CMD_IN_DATA_EXCHANGE, &status, &data, &size));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(to_hex(data, size), to_hex(kData, 16));
    // Bits 6 and 7 (more information, NAD) are not part of the error code.
    const Bytes flagged = from_hex("D5 43 C1");
    // Null data and size pointers are accepted when only the status is wanted.
    ASSERT_TRUE(pn532::parse_status(flagged.data(), flagged.size(), pn532::CMD_IN_COMMUNICATE_THRU, &status, nullptr,
                                    nullptr));
    EXPECT_EQ(status, pn532::ST_TIMEOUT);
    const Bytes bare = from_hex("D5 41");
    // Without a status byte the answer is rejected.
    EXPECT_FALSE(pn532::parse_status(bare.data(), bare.size(), pn532::CMD_IN_DATA_EXCHANGE, &status, &data, &size));
    // The answer to a different command is rejected.
    EXPECT_FALSE(pn532::parse_status(read.data(), read.size(), pn532::CMD_IN_COMMUNICATE_THRU, &status, &data, &size));
    EXPECT_TRUE(pn532::answers(read.data(), read.size(), pn532::CMD_IN_DATA_EXCHANGE));
    // A single byte is too short to be an answer.
    EXPECT_FALSE(pn532::answers(read.data(), 1, pn532::CMD_IN_DATA_EXCHANGE));
    EXPECT_FALSE(pn532::answers(nullptr, 2, pn532::CMD_IN_DATA_EXCHANGE));
}

struct StatusCase {
    std::uint8_t pn532;
    rf_status auth, read, write;
};

// The same chip status can map differently per operation. For example, 0x14 is an authentication
// error when authenticating but "not authenticated" for a read or write. 0x41 maps like 0x01
// because the top two bits are masked off.
TEST(Commands, StatusesMapOntoTheSharedTable)
{
    const StatusCase cases[] = {
        {0x00, RF_OK, RF_OK, RF_OK},
        {0x01, RF_ERR_NO_CARD, RF_ERR_NO_CARD, RF_ERR_NO_CARD},
        {0x2B, RF_ERR_NO_CARD, RF_ERR_NO_CARD, RF_ERR_NO_CARD},
        {0x27, RF_ERR_NO_CARD, RF_ERR_NO_CARD, RF_ERR_NO_CARD},
        {0x14, RF_ERR_AUTH, RF_ERR_NOT_AUTH, RF_ERR_NOT_AUTH},
        {0x13, RF_ERR_AUTH, RF_ERR_ACCESS, RF_ERR_ACCESS},
        {0x02, RF_ERR_COMM, RF_ERR_COMM, RF_ERR_COMM},
        {0x03, RF_ERR_COMM, RF_ERR_COMM, RF_ERR_COMM},
        {0x0A, RF_ERR_COMM, RF_ERR_COMM, RF_ERR_COMM},
        {0x0D, RF_ERR_COMM, RF_ERR_COMM, RF_ERR_COMM},
        {0x10, RF_ERR_COMM, RF_ERR_COMM, RF_ERR_COMM},
        {0x41, RF_ERR_NO_CARD, RF_ERR_NO_CARD, RF_ERR_NO_CARD},  // time-out with the MI bit
    };
    for (const StatusCase &c : cases) {
        EXPECT_EQ(pn532::status_of(pn532::Op::Authenticate, c.pn532), c.auth) << int(c.pn532);
        EXPECT_EQ(pn532::status_of(pn532::Op::Read, c.pn532), c.read) << int(c.pn532);
        EXPECT_EQ(pn532::status_of(pn532::Op::Write, c.pn532), c.write) << int(c.pn532);
    }
}

TEST(Commands, Names)
{
    // A code the table does not know gives "unknown".
    EXPECT_STREQ(pn532::command_name(0x4A), "InListPassiveTarget");
    EXPECT_STREQ(pn532::command_name(0x40), "InDataExchange");
    EXPECT_STREQ(pn532::command_name(0xEE), "unknown");
}

}  // namespace
