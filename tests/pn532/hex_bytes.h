// Bytes written as hex in the PN532 tables of cases ("D4 4A 01 00").
#ifndef VESK_TESTS_PN532_HEX_BYTES_H
#define VESK_TESTS_PN532_HEX_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

namespace pn532_test {

using Bytes = std::vector<std::uint8_t>;

// Spaces are ignored.
inline Bytes from_hex(const std::string &text)
{
    // Drops spaces, then parses two digits at a time. A trailing odd digit is ignored because the
    // loop needs a full pair: "D4 4A 0" gives D4 4A.
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Uppercase digits, one space between bytes, no trailing space. For example, {0xD4, 0x4A} gives
// "D4 4A", and n of 0 gives an empty string.
inline std::string to_hex(const std::uint8_t *p, std::size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            out += ' ';
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}
inline std::string to_hex(const Bytes &b) { return to_hex(b.data(), b.size()); }

}  // namespace pn532_test

#endif
