// Value blocks, the MAD and the trailer guard of the card model, as tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mifare/card.h"
#include "mifare/mad.h"
#include "mifare/value.h"

namespace {

std::vector<std::uint8_t> from_hex(const std::string &text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(ValueBlock, DecodesTheStandardLayoutAndRefusesBrokenCopies) {
    struct Case {
        const char *block;
        mifare::ValueCheck check;
        std::int32_t value;
        std::uint8_t address;
    } cases[] = {
        {"64000000" "9BFFFFFF" "64000000" "05FA05FA", mifare::ValueCheck::Ok, 100, 0x05},
        {"00000000" "FFFFFFFF" "00000000" "00FF00FF", mifare::ValueCheck::Ok, 0, 0x00},
        {"FEFFFFFF" "01000000" "FEFFFFFF" "11EE11EE", mifare::ValueCheck::Ok, -2, 0x11},
        {"FFFFFF7F" "00000080" "FFFFFF7F" "FF00FF00", mifare::ValueCheck::Ok, 2147483647, 0xFF},
        {"00000080" "FFFFFF7F" "00000080" "0AF50AF5", mifare::ValueCheck::Ok, INT32_MIN, 0x0A},
        // A factory data block: all zeros, the inverted copy is not inverted.
        {"00000000" "00000000" "00000000" "00000000", mifare::ValueCheck::ValueCopiesDiffer, 0, 0},
        {"64000000" "9BFFFFFF" "65000000" "05FA05FA", mifare::ValueCheck::ValueCopiesDiffer, 0, 0},
        {"64000000" "9AFFFFFF" "64000000" "05FA05FA", mifare::ValueCheck::ValueCopiesDiffer, 0, 0},
        {"64000000" "9BFFFFFF" "64000000" "05FA06FA", mifare::ValueCheck::AddressCopiesDiffer, 0, 0},
        {"64000000" "9BFFFFFF" "64000000" "05FB05FA", mifare::ValueCheck::AddressCopiesDiffer, 0, 0},
        {"64000000" "9BFFFFFF" "64000000" "05FA05FB", mifare::ValueCheck::AddressCopiesDiffer, 0, 0},
    };
    for (const auto &c : cases) {
        auto block = from_hex(c.block);
        std::int32_t value = 12345;
        std::uint8_t address = 0x77;
        EXPECT_EQ(mifare::decode_value_block(block.data(), &value, &address), c.check) << c.block;
        if (c.check != mifare::ValueCheck::Ok) {
            EXPECT_EQ(value, 12345) << "untouched on refusal";
            continue;
        }
        EXPECT_EQ(value, c.value) << c.block;
        EXPECT_EQ(address, c.address) << c.block;
        std::uint8_t encoded[16];
        mifare::encode_value_block(c.value, c.address, encoded);
        EXPECT_EQ(std::vector<std::uint8_t>(encoded, encoded + 16), block) << c.block;
    }
}

TEST(Mad, CrcIsCrc8Poly1DPresetC7) {
    // The NFC Forum's MAD1 with every sector NDEF stores CRC 14.
    auto mad = from_hex("140103E103E103E103E103E103E103E1" "03E103E103E103E103E103E103E103E1");
    EXPECT_EQ(mifare::mad_crc(mad.data() + 1, 31), 0x14);
    EXPECT_EQ(mifare::mad_crc(nullptr, 0), 0xC7);
    mifare::MadDirectory d{};
    mifare::decode_mad1(mad.data(), &d);
    EXPECT_TRUE(d.crc_ok);
    EXPECT_EQ(d.info, 0x01);
    EXPECT_EQ(d.first_sector, 1);
    EXPECT_EQ(d.count, 15);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(d.aid[i], 0xE103) << i;
    mad[5] ^= 0x01;
    mifare::decode_mad1(mad.data(), &d);
    EXPECT_FALSE(d.crc_ok);
    EXPECT_EQ(d.crc, 0x14);
    EXPECT_EQ(d.aid[1], 0xE003);

    // Encoding puts each entry as application code, then function cluster.
    mifare::MadDirectory two{};
    two.count = 23;
    two.info = 0x10;
    two.aid[0] = 0x1234;
    std::uint8_t bytes[48] = {};
    mifare::encode_mad(two, bytes);
    EXPECT_EQ(bytes[1], 0x10);
    EXPECT_EQ(bytes[2], 0x34);
    EXPECT_EQ(bytes[3], 0x12);
    mifare::MadDirectory back{};
    mifare::decode_mad2(bytes, &back);
    EXPECT_TRUE(back.crc_ok);
    EXPECT_EQ(back.first_sector, 17);
    EXPECT_EQ(back.aid[0], 0x1234);
}

TEST(Mad, VersionComesFromTheGeneralPurposeByte) {
    struct Case {
        std::uint8_t gpb;
        int version;
    } cases[] = {{0x69, 0}, {0x00, 0}, {0x41, 0}, {0xC1, 1}, {0xC2, 2}, {0x81, 1}, {0x80, 0}};
    for (const auto &c : cases) EXPECT_EQ(mifare::mad_version(c.gpb), c.version) << int(c.gpb);
    EXPECT_STREQ(mifare::mad_aid_name(0xE103), "NFC Forum NDEF");
    EXPECT_STREQ(mifare::mad_aid_name(0x0000), "free");
    EXPECT_EQ(mifare::mad_aid_name(0x1234), nullptr);
}

TEST(TrailerGuard, OnlyConditionsWithAccessBitsWritableByNoKeyLockForGood) {
    // C1C2C3 of the trailer: 000, 010, 100, 110 and 111 leave the access bits
    // unwritable; 001, 011 and 101 let a key change them back.
    const bool locks[8] = {true, false, true, false, true, false, true, true};
    for (std::uint8_t c = 0; c < 8; ++c) EXPECT_EQ(mifare::trailer_locks_for_good(c), locks[c]) << int(c);
}

}  // namespace
