/*
 * Value blocks: a signed 32-bit value stored three times (plain, inverted,
 * plain, little-endian) followed by an address byte four times (plain,
 * inverted, plain, inverted). Pure functions, shared by vesk and the tests.
 */
#ifndef MIFARE_VALUE_H
#define MIFARE_VALUE_H

#include <cstdint>

namespace mifare {

enum class ValueCheck : std::uint8_t {
    Ok,
    ValueCopiesDiffer,   /* bytes 0-3, 4-7 (inverted), 8-11 do not agree */
    AddressCopiesDiffer  /* bytes 12-15 are not addr, ~addr, addr, ~addr */
};

/* Checks the layout; on Ok fills value and address (either may be null). */
ValueCheck decode_value_block(const std::uint8_t block[16], std::int32_t* value,
                              std::uint8_t* address) noexcept;
void encode_value_block(std::int32_t value, std::uint8_t address, std::uint8_t block[16]) noexcept;
const char* describe_value_check(ValueCheck check) noexcept;

} // namespace mifare

#endif
