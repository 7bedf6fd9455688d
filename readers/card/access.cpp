// Geometry and access-condition tables of Mifare Classic 1K/4K.
#include "mifare/card.h"

namespace mifare {

namespace {

// 4K: 32 small sectors of 4 blocks, then 8 large ones of 16.
constexpr int SMALL_SECTORS_4K = 32;
// 128 blocks lie in the small sectors of a 4K. Every 1K block (0..63) is below this, so 1K blocks
// always take the 4-block arithmetic.
constexpr int SMALL_AREA_BLOCKS = SMALL_SECTORS_4K * 4;

// Only 4K sectors 32..39 are large; on a 1K no sector number counts as large.
bool is_large_sector(CardType type, int sector) noexcept
{
    return type == CardType::Classic4K && sector >= SMALL_SECTORS_4K;
}

// Indexed by C1C2C3.
constexpr DataAccess DATA_TABLE[8] = {
    /* 000 */ {KEYS_AB, KEYS_AB, KEYS_AB, KEYS_AB},
    /* 001 */ {KEYS_AB, KEYS_NONE, KEYS_NONE, KEYS_AB},
    /* 010 */ {KEYS_AB, KEYS_NONE, KEYS_NONE, KEYS_NONE},
    /* 011 */ {KEYS_B, KEYS_B, KEYS_NONE, KEYS_NONE},
    /* 100 */ {KEYS_AB, KEYS_B, KEYS_NONE, KEYS_NONE},
    /* 101 */ {KEYS_B, KEYS_NONE, KEYS_NONE, KEYS_NONE},
    /* 110 */ {KEYS_AB, KEYS_B, KEYS_B, KEYS_AB},
    /* 111 */ {KEYS_NONE, KEYS_NONE, KEYS_NONE, KEYS_NONE},
};

// key A read/write, access bits read/write, key B read/write.
constexpr TrailerAccess TRAILER_TABLE[8] = {
    /* 000 */ {KEYS_NONE, KEYS_A, KEYS_A, KEYS_NONE, KEYS_A, KEYS_A},
    /* 001 */ {KEYS_NONE, KEYS_A, KEYS_A, KEYS_A, KEYS_A, KEYS_A},
    /* 010 */ {KEYS_NONE, KEYS_NONE, KEYS_A, KEYS_NONE, KEYS_A, KEYS_NONE},
    /* 011 */ {KEYS_NONE, KEYS_B, KEYS_AB, KEYS_B, KEYS_NONE, KEYS_B},
    /* 100 */ {KEYS_NONE, KEYS_B, KEYS_AB, KEYS_NONE, KEYS_NONE, KEYS_B},
    /* 101 */ {KEYS_NONE, KEYS_NONE, KEYS_AB, KEYS_B, KEYS_NONE, KEYS_NONE},
    /* 110 */ {KEYS_NONE, KEYS_NONE, KEYS_AB, KEYS_NONE, KEYS_NONE, KEYS_NONE},
    /* 111 */ {KEYS_NONE, KEYS_NONE, KEYS_AB, KEYS_NONE, KEYS_NONE, KEYS_NONE},
};

// Rows are indexed by the same C1C2C3 value as DATA_TABLE; TRAILER_TEXT below likewise follows
// TRAILER_TABLE.
constexpr const char* DATA_TEXT[8] = {
    /* 000 */ "read A|B, write A|B, increment A|B, decrement A|B",
    /* 001 */ "read A|B, write never, increment never, decrement A|B",
    /* 010 */ "read A|B, write never",
    /* 011 */ "read B, write B",
    /* 100 */ "read A|B, write B",
    /* 101 */ "read B, write never",
    /* 110 */ "read A|B, write B, increment B, decrement A|B",
    /* 111 */ "read never, write never",
};

constexpr const char* TRAILER_TEXT[8] = {
    /* 000 */ "key A: write A; access bits: read A, write never; key B: read A, write A",
    /* 001 */ "key A: write A; access bits: read A, write A; key B: read A, write A",
    /* 010 */ "key A: write never; access bits: read A, write never; key B: read A, write never",
    /* 011 */ "key A: write B; access bits: read A|B, write B; key B: read never, write B",
    /* 100 */ "key A: write B; access bits: read A|B, write never; key B: read never, write B",
    /* 101 */ "key A: write never; access bits: read A|B, write B; key B: read never, write never",
    /* 110 */ "key A: write never; access bits: read A|B, write never; key B: read never, write never",
    /* 111 */ "key A: write never; access bits: read A|B, write never; key B: read never, write never",
};

} // namespace

int block_count(CardType type) noexcept { return type == CardType::Classic4K ? 256 : 64; }
int sector_count(CardType type) noexcept { return type == CardType::Classic4K ? 40 : 16; }
std::size_t image_size(CardType type) noexcept
{
    return type == CardType::Classic4K ? IMAGE_SIZE_4K : IMAGE_SIZE_1K;
}

bool valid_block(CardType type, int block) noexcept { return block >= 0 && block < block_count(type); }
bool valid_sector(CardType type, int sector) noexcept
{
    return sector >= 0 && sector < sector_count(type);
}

// Example: 4K block 200 lies past 128, so 32 + (200-128)/16 = 32 + 4 = sector 36.
int sector_of_block(CardType type, int block) noexcept
{
    if (!valid_block(type, block))
        return -1;
    if (block < SMALL_AREA_BLOCKS)
        return block / 4;
    return SMALL_SECTORS_4K + (block - SMALL_AREA_BLOCKS) / 16;
}

// Example: sector 36 gives 128 + (36-32)*16 = 192; small sector 5 gives 20.
int first_block_of_sector(CardType type, int sector) noexcept
{
    if (!valid_sector(type, sector))
        return -1;
    if (!is_large_sector(type, sector))
        return sector * 4;
    return SMALL_AREA_BLOCKS + (sector - SMALL_SECTORS_4K) * 16;
}

int blocks_in_sector(CardType type, int sector) noexcept
{
    if (!valid_sector(type, sector))
        return -1;
    return is_large_sector(type, sector) ? 16 : 4;
}

// Example: sector 36 ends at 192 + 16 - 1 = 207, and sector 5 at 20 + 4 - 1 = 23.
int trailer_of_sector(CardType type, int sector) noexcept
{
    if (!valid_sector(type, sector))
        return -1;
    return first_block_of_sector(type, sector) + blocks_in_sector(type, sector) - 1;
}

bool is_trailer(CardType type, int block) noexcept
{
    return valid_block(type, block) && trailer_of_sector(type, sector_of_block(type, block)) == block;
}

// Large sectors share four groups over 16 blocks: offsets 0-4 use group 0, 5-9 group 1, 10-14
// group 2, and 15 (the trailer) group 3. Example: block 200 is offset 8 of sector 36, so group 1.
// In small sectors the offset itself is the group.
int access_group_of_block(CardType type, int block) noexcept
{
    int sector = sector_of_block(type, block);
    if (sector < 0)
        return -1;
    int offset = block - first_block_of_sector(type, sector);
    if (!is_large_sector(type, sector))
        return offset;
    return offset == 15 ? 3 : offset / 5;
}

// The & 7 keeps any byte within the eight table rows, so higher bits are ignored.
DataAccess data_access(std::uint8_t condition) noexcept { return DATA_TABLE[condition & 7]; }
TrailerAccess trailer_access(std::uint8_t condition) noexcept { return TRAILER_TABLE[condition & 7]; }

// True only for conditions 000, 001 and 010, the rows whose key_b_read is KEYS_A.
bool key_b_readable(std::uint8_t trailer_condition) noexcept
{
    return (trailer_access(trailer_condition).key_b_read & KEYS_A) != 0;
}

// True for conditions 000, 010, 100, 110 and 111.
bool trailer_locks_for_good(std::uint8_t trailer_condition) noexcept
{
    return trailer_access(trailer_condition).bits_write == KEYS_NONE;
}

// Byte 6: ~C2 high nibble, ~C1 low; byte 7: C1 high, ~C3 low; byte 8: C3 high, C2 low.
// Bit n of each nibble belongs to group n.
bool decode_access_bits(const std::uint8_t bits[3], std::uint8_t condition[4]) noexcept
{
    // c1, c2 and c3 are the plain nibbles; n1, n2 and n3 are their inverted copies, placed as in
    // the layout comment above.
    unsigned c1 = bits[1] >> 4, c2 = bits[2] & 0x0F, c3 = bits[2] >> 4;
    unsigned n1 = bits[0] & 0x0F, n2 = bits[0] >> 4, n3 = bits[1] & 0x0F;
    // Conditions are filled before validity is judged, so callers get the plain copy's meaning
    // even for malformed bits.
    for (int g = 0; g < 4; ++g)
        condition[g] = static_cast<std::uint8_t>((((c1 >> g) & 1) << 2) | (((c2 >> g) & 1) << 1) | ((c3 >> g) & 1));
    // Each plain nibble XOR its copy must be 0x0F. Example: bytes FF 07 80 give c1=0, c2=0, c3=8
    // against n1=F, n2=F, n3=7, so the bits are valid and the conditions are 0, 0, 0, 1.
    return ((c1 ^ n1) == 0x0F) && ((c2 ^ n2) == 0x0F) && ((c3 ^ n3) == 0x0F);
}

bool access_bits_valid(const std::uint8_t bits[3]) noexcept
{
    // The decoder always writes four conditions, so a scratch array is needed even though it is
    // discarded.
    std::uint8_t unused[4];
    return decode_access_bits(bits, unused);
}

// Inverse of decode_access_bits; only the low three bits of each condition count. Example:
// {0,0,0,1} sets c3 = 8 and yields FF 07 80.
void encode_access_bits(const std::uint8_t condition[4], std::uint8_t bits[3]) noexcept
{
    unsigned c1 = 0, c2 = 0, c3 = 0;
    for (int g = 0; g < 4; ++g) {
        c1 |= ((condition[g] >> 2) & 1u) << g;
        c2 |= ((condition[g] >> 1) & 1u) << g;
        c3 |= (condition[g] & 1u) << g;
    }
    bits[0] = static_cast<std::uint8_t>(((~c2 & 0x0F) << 4) | (~c1 & 0x0F));
    bits[1] = static_cast<std::uint8_t>((c1 << 4) | (~c3 & 0x0F));
    bits[2] = static_cast<std::uint8_t>((c3 << 4) | c2);
}

const char* describe_data_condition(std::uint8_t condition) noexcept { return DATA_TEXT[condition & 7]; }
const char* describe_trailer_condition(std::uint8_t condition) noexcept
{
    return TRAILER_TEXT[condition & 7];
}

// Returns RF_OK even when the access bits are malformed; that case is reported only through
// out->valid.
rf_status decode_sector(CardType type, int sector, const std::uint8_t trailer[16],
                        SectorConditions* out) noexcept
{
    if (!valid_sector(type, sector) || !trailer || !out)
        return RF_ERR_ARG;
    std::uint8_t group[4];
    // Bytes 6..8 of the trailer hold the access bits.
    out->valid = decode_access_bits(trailer + 6, group);
    out->blocks = blocks_in_sector(type, sector);
    int first = first_block_of_sector(type, sector);
    for (int i = 0; i < 16; ++i) {
        // Slots past the sector's block count are zeroed, so a 4-block sector leaves slots 4..15
        // with condition 0 and no text.
        if (i >= out->blocks) {
            out->condition[i] = 0;
            out->description[i] = nullptr;
            continue;
        }
        int g = access_group_of_block(type, first + i);
        out->condition[i] = group[g];
        // Group 3 is the trailer, so it gets trailer text; groups 0..2 get data text.
        out->description[i] = g == 3 ? describe_trailer_condition(group[g]) : describe_data_condition(group[g]);
    }
    return RF_OK;
}

} // namespace mifare
