/*
 * Packs a signed 32-bit value and an address byte into a 16-byte value block, and checks and
 * unpacks such blocks. The value is stored little-endian three times (plain, inverted, plain) in
 * bytes 0-11. The address is stored four times (plain, inverted, plain, inverted) in bytes 12-15.
 * encode_value_block writes exactly the layout that decode_value_block demands.
 */
#include "mifare/value.h"

namespace mifare {

namespace {
std::uint32_t le32(const std::uint8_t* p) noexcept
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void put_le32(std::uint32_t v, std::uint8_t* p) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
} // namespace

// Checks the value copies before the address copies and writes nothing on failure; either output
// may be null. Stored bytes FE FF FF FF decode as v = 0xFFFFFFFE, ~v = 1, value -1 - 1 = -2.
ValueCheck decode_value_block(const std::uint8_t block[16], std::int32_t* value, std::uint8_t* address) noexcept
{
    const std::uint32_t v = le32(block), inverted = le32(block + 4), again = le32(block + 8);
    if (v != again || (v ^ inverted) != 0xFFFFFFFFu)
        return ValueCheck::ValueCopiesDiffer;
    const std::uint8_t a = block[12];
    if (block[14] != a || block[13] != static_cast<std::uint8_t>(~a) || block[15] != static_cast<std::uint8_t>(~a))
        return ValueCheck::AddressCopiesDiffer;
    // Two's complement by arithmetic, not by a cast of an out-of-range value.
    if (value)
        *value = v <= 0x7FFFFFFFu ? static_cast<std::int32_t>(v)
                                  : -static_cast<std::int32_t>(~v) - 1;
    if (address)
        *address = a;
    return ValueCheck::Ok;
}

void encode_value_block(std::int32_t value, std::uint8_t address, std::uint8_t block[16]) noexcept
{
    // The conversion keeps the bit pattern, so -2 is stored as 0xFFFFFFFE.
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    put_le32(v, block);
    put_le32(~v, block + 4);
    put_le32(v, block + 8);
    block[12] = address;
    block[13] = static_cast<std::uint8_t>(~address);
    block[14] = address;
    block[15] = static_cast<std::uint8_t>(~address);
}

const char* describe_value_check(ValueCheck check) noexcept
{
    switch (check) {
    case ValueCheck::Ok: return "a valid value block";
    case ValueCheck::ValueCopiesDiffer: return "the value, its inverted copy and its second copy (bytes 0-11) do not agree";
    case ValueCheck::AddressCopiesDiffer: return "the address byte and its copies (bytes 12-15) do not agree";
    }
    return "?";
}

} // namespace mifare
