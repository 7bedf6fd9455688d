/*
 * The Mifare Application Directory (NXP AN10787): which application each
 * sector holds. MAD1 lives in sector 0 (blocks 1 and 2), MAD2 on 4K cards in
 * sector 16 (blocks 64 to 66). Pure functions over the blocks' bytes.
 */
#ifndef MIFARE_MAD_H
#define MIFARE_MAD_H

#include <cstddef>
#include <cstdint>

namespace mifare {

/* CRC-8, polynomial 0x1D, preset 0xC7, most significant bit first. */
std::uint8_t mad_crc(const std::uint8_t* data, std::size_t size) noexcept;

/* General purpose byte of sector 0's trailer: bit 7 says a MAD is there,
 * bits 0-1 give its version (1: MAD1, 2: MAD2 as well). 0 when none. */
int mad_version(std::uint8_t gpb) noexcept;

struct MadDirectory {
    std::uint8_t crc;          /* as stored */
    std::uint8_t crc_computed;
    bool crc_ok;
    std::uint8_t info;         /* bits 0-5: the card publisher sector, 0 none */
    int first_sector;          /* 1 for MAD1, 17 for MAD2 */
    int count;                 /* 15 for MAD1, 23 for MAD2 */
    std::uint16_t aid[23];     /* function cluster code in the high byte */
};

/* bytes: 32 (blocks 1 and 2 of sector 0) for MAD1, 48 (blocks 64-66) for MAD2. */
void decode_mad1(const std::uint8_t bytes[32], MadDirectory* out) noexcept;
void decode_mad2(const std::uint8_t bytes[48], MadDirectory* out) noexcept;
/* Fills bytes (32 or 48) from info and aid[], CRC computed. */
void encode_mad(const MadDirectory& in, std::uint8_t* bytes) noexcept;

/* AN10787's names for the administrative codes and a few well-known ones;
 * null for the rest. */
const char* mad_aid_name(std::uint16_t aid) noexcept;

} // namespace mifare

#endif
