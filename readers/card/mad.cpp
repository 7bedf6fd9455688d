/*
 * Computes the MAD CRC and converts MAD1 and MAD2 sector bytes to and from a MadDirectory. Both
 * decoders share one routine: it takes the stored CRC from byte 0, computes a CRC over the rest,
 * and reads two-byte entries after the info byte. encode_mad writes the info byte and the entries
 * first and the CRC last, because the CRC covers them.
 */
#include "mifare/mad.h"

namespace mifare {

std::uint8_t mad_crc(const std::uint8_t* data, std::size_t size) noexcept
{
    unsigned crc = 0xC7;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? ((crc << 1) ^ 0x1D) & 0xFF : (crc << 1) & 0xFF;
    }
    return static_cast<std::uint8_t>(crc);
}

// Example: 0x81 gives 1, 0x82 gives 2, and any byte with bit 7 clear gives 0 whatever its low bits
// are.
int mad_version(std::uint8_t gpb) noexcept { return (gpb & 0x80) ? (gpb & 0x03) : 0; }

namespace {
void decode(const std::uint8_t* bytes, std::size_t size, int first, MadDirectory* out) noexcept
{
    out->crc = bytes[0];
    out->crc_computed = mad_crc(bytes + 1, size - 1);
    out->crc_ok = out->crc == out->crc_computed;
    out->info = bytes[1];
    out->first_sector = first;
    // MAD1 gives (32-2)/2 = 15 entries and MAD2 (48-2)/2 = 23; aid slots past count are zeroed.
    out->count = static_cast<int>((size - 2) / 2);
    // Each entry: application code, then function cluster code.
    for (int i = 0; i < 23; ++i)
        out->aid[i] = i < out->count
                          ? static_cast<std::uint16_t>(bytes[2 + 2 * i] | bytes[3 + 2 * i] << 8)
                          : 0;
}
} // namespace

void decode_mad1(const std::uint8_t bytes[32], MadDirectory* out) noexcept { decode(bytes, 32, 1, out); }
void decode_mad2(const std::uint8_t bytes[48], MadDirectory* out) noexcept { decode(bytes, 48, 17, out); }

void encode_mad(const MadDirectory& in, std::uint8_t* bytes) noexcept
{
    // Only a count of exactly 23 selects the 48-byte MAD2 layout; any other count writes 32 bytes.
    const std::size_t size = in.count == 23 ? 48 : 32;
    bytes[1] = in.info;
    for (int i = 0; i < static_cast<int>((size - 2) / 2); ++i) {
        bytes[2 + 2 * i] = static_cast<std::uint8_t>(in.aid[i] & 0xFF);
        bytes[3 + 2 * i] = static_cast<std::uint8_t>(in.aid[i] >> 8);
    }
    bytes[0] = mad_crc(bytes + 1, size - 1);
}

const char* mad_aid_name(std::uint16_t aid) noexcept
{
    switch (aid) {
    case 0x0000: return "free";
    case 0x0001: return "defect";
    case 0x0002: return "reserved";
    case 0x0003: return "additional directory information";
    case 0x0004: return "card holder information";
    case 0x0005: return "not applicable (beyond the card)";
    case 0xE103: return "NFC Forum NDEF";
    default: return nullptr;
    }
}

} // namespace mifare
