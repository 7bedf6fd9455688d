/*
 * Builds the PN532 command payloads a Mifare Classic reader sends and interprets the payloads that
 * answer them, without I/O. Each builder writes TFI D4, the command code and its parameters into a
 * caller buffer of MAX_COMMAND bytes and returns the count, ready for encode_frame. On the way
 * back, answers() checks that a payload is the reply to a given command, and parse_target_list and
 * parse_status pick fields out of it. status_of then maps a status byte to the reader's rf_status,
 * and command_name labels codes for logs.
 */
#include "commands.h"

#include <cstring>
#include <initializer_list>

#include "frame.h"

namespace pn532 {

namespace {

// The index of a rate is its SetSerialBaudRate code: 9600 is 0, 115200 is 4 and 1288000 is 8.
constexpr int kRates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, 1288000};

// Copies the listed bytes to out and returns how many there were; out must have room for all of
// them.
std::size_t put(std::uint8_t *out, std::initializer_list<std::uint8_t> bytes) noexcept
{
    std::size_t n = 0;
    for (std::uint8_t b : bytes) out[n++] = b;
    return n;
}

}  // namespace

int baud_code(int baud) noexcept
{
    // Linear search; a rate missing from the table, such as 14400, yields -1.
    for (int i = 0; i < static_cast<int>(sizeof kRates / sizeof kRates[0]); ++i)
        if (kRates[i] == baud)
            return i;
    return -1;
}

int baud_of_code(int code) noexcept
{
    // The inverse of baud_code. Codes outside 0..8 give -1 rather than reading past the table.
    return code >= 0 && code < static_cast<int>(sizeof kRates / sizeof kRates[0]) ? kRates[code] : -1;
}

std::size_t sam_configuration(std::uint8_t *out) noexcept
{
    return put(out, {TFI_HOST, CMD_SAM_CONFIGURATION, 0x01});
}

std::size_t rf_field(std::uint8_t *out, bool on) noexcept
{
    return put(out, {TFI_HOST, CMD_RF_CONFIGURATION, RF_ITEM_FIELD, static_cast<std::uint8_t>(on ? 0x01 : 0x00)});
}

std::size_t rf_max_retries(std::uint8_t *out, std::uint8_t atr, std::uint8_t psl, std::uint8_t passive) noexcept
{
    return put(out, {TFI_HOST, CMD_RF_CONFIGURATION, RF_ITEM_MAX_RETRIES, atr, psl, passive});
}

std::size_t set_serial_baud_rate(std::uint8_t *out, int code) noexcept
{
    return put(out, {TFI_HOST, CMD_SET_SERIAL_BAUD_RATE, static_cast<std::uint8_t>(code)});
}

std::size_t get_firmware_version(std::uint8_t *out) noexcept
{
    return put(out, {TFI_HOST, CMD_GET_FIRMWARE_VERSION});
}

std::size_t in_list_passive_target(std::uint8_t *out) noexcept
{
    // 01 asks for at most one target, and 00 selects 106 kbps type A.
    return put(out, {TFI_HOST, CMD_IN_LIST_PASSIVE_TARGET, 0x01, 0x00});
}

std::size_t mifare_auth(std::uint8_t *out, std::uint8_t tg, bool key_b, std::uint8_t block,
                        const std::uint8_t key[6], const std::uint8_t uid4[4]) noexcept
{
    // Layout: 5 header bytes, then the 6-byte key and the 4 UID bytes, 15 bytes in all.
    std::size_t n = put(out, {TFI_HOST, CMD_IN_DATA_EXCHANGE, tg, key_b ? MF_AUTH_B : MF_AUTH_A, block});
    std::memcpy(out + n, key, 6);
    n += 6;
    std::memcpy(out + n, uid4, 4);
    return n + 4;
}

std::size_t mifare_read(std::uint8_t *out, std::uint8_t tg, std::uint8_t block) noexcept
{
    return put(out, {TFI_HOST, CMD_IN_DATA_EXCHANGE, tg, MF_READ, block});
}

std::size_t mifare_write(std::uint8_t *out, std::uint8_t tg, std::uint8_t block, const std::uint8_t data[16]) noexcept
{
    // 5 header bytes plus 16 data bytes make 21, the MAX_COMMAND bound.
    const std::size_t n = put(out, {TFI_HOST, CMD_IN_DATA_EXCHANGE, tg, MF_WRITE, block});
    std::memcpy(out + n, data, 16);
    return n + 16;
}

std::size_t halt_a(std::uint8_t *out) noexcept
{
    return put(out, {TFI_HOST, CMD_IN_COMMUNICATE_THRU, MF_HALT, 0x00});
}

std::size_t in_release(std::uint8_t *out, std::uint8_t tg) noexcept
{
    return put(out, {TFI_HOST, CMD_IN_RELEASE, tg});
}

bool answers(const std::uint8_t *payload, std::size_t size, std::uint8_t command) noexcept
{
    // The reply code is the command code plus one; for example, InListPassiveTarget 4A is answered
    // by 4B. A null payload, or one shorter than two bytes, is never an answer.
    return payload && size >= 2 && payload[0] == TFI_PN532 && payload[1] == static_cast<std::uint8_t>(command + 1);
}

int parse_target_list(const std::uint8_t *payload, std::size_t size, Target *target) noexcept
{
    if (!answers(payload, size, CMD_IN_LIST_PASSIVE_TARGET) || size < 3)
        return -1;
    // payload[2] is the count of targets found.
    const std::uint8_t count = payload[2];
    // An answer with no target is well-formed only when nothing follows the count.
    if (count == 0)
        return size == 3 ? 0 : -1;
    // Two targets are accepted, but only the first is read and 1 is returned.
    if (count > 2)
        return -1;
    // Tg, SENS_RES (2), SEL_RES, NFCIDLength, NFCID1 [, ATS]
    if (size < 3 + 5)
        return -1;
    const std::uint8_t *t = payload + 3;
    // t[4] is the UID length. A 4-byte UID needs at least 3 + 5 + 4 = 12 bytes; anything after the
    // UID, such as an ATS, is ignored.
    const std::uint8_t uid_size = t[4];
    if ((uid_size != 4 && uid_size != 7 && uid_size != 10) || size < 3 + 5 + static_cast<std::size_t>(uid_size))
        return -1;
    // A null target only validates the answer.
    if (target) {
        target->tg = t[0];
        target->sens_res[0] = t[1];
        target->sens_res[1] = t[2];
        target->sel_res = t[3];
        target->uid_size = uid_size;
        // Zeroing first leaves the unused tail of uid at 0 for 4- and 7-byte UIDs.
        std::memset(target->uid, 0, sizeof target->uid);
        std::memcpy(target->uid, t + 5, uid_size);
    }
    return 1;
}

bool parse_status(const std::uint8_t *payload, std::size_t size, std::uint8_t command, std::uint8_t *status,
                  const std::uint8_t **data, std::size_t *data_size) noexcept
{
    if (!answers(payload, size, command) || size < 3)
        return false;
    // Each output is optional. The status keeps only its low six bits, and the data may be empty
    // when nothing follows the status byte.
    if (status)
        *status = payload[2] & STATUS_MASK;
    if (data)
        *data = payload + 3;
    if (data_size)
        *data_size = size - 3;
    return true;
}

rf_status status_of(Op op, std::uint8_t status) noexcept
{
    // Masks again, so a raw status byte with its upper bits set maps the same way.
    switch (status & STATUS_MASK) {
    case ST_OK:
        return RF_OK;
    case ST_TIMEOUT:         // nothing answered: the card is not (or no longer) there
    case ST_CARD_GONE:
    case ST_WRONG_CONTEXT:   // the PN532 holds no such target
        return RF_ERR_NO_CARD;
    case ST_MIFARE_AUTH:
        // The same status gives RF_ERR_AUTH while authenticating, but RF_ERR_NOT_AUTH for a read
        // or a write.
        return op == Op::Authenticate ? RF_ERR_AUTH : RF_ERR_NOT_AUTH;
    case ST_INVALID_FRAME:   // the card's NAK: refused by the access conditions
        return op == Op::Authenticate ? RF_ERR_AUTH : RF_ERR_ACCESS;
    default:
        // Every other status, such as CRC, parity or collision errors, counts as a communication
        // error.
        return RF_ERR_COMM;
    }
}

const char *command_name(std::uint8_t code) noexcept
{
    switch (code) {
    case CMD_DIAGNOSE: return "Diagnose";
    case CMD_GET_FIRMWARE_VERSION: return "GetFirmwareVersion";
    case CMD_GET_GENERAL_STATUS: return "GetGeneralStatus";
    case CMD_READ_REGISTER: return "ReadRegister";
    case CMD_WRITE_REGISTER: return "WriteRegister";
    case CMD_SET_SERIAL_BAUD_RATE: return "SetSerialBaudRate";
    case CMD_SET_PARAMETERS: return "SetParameters";
    case CMD_SAM_CONFIGURATION: return "SAMConfiguration";
    case CMD_POWER_DOWN: return "PowerDown";
    case CMD_RF_CONFIGURATION: return "RFConfiguration";
    case CMD_IN_DATA_EXCHANGE: return "InDataExchange";
    case CMD_IN_COMMUNICATE_THRU: return "InCommunicateThru";
    case CMD_IN_DESELECT: return "InDeselect";
    case CMD_IN_LIST_PASSIVE_TARGET: return "InListPassiveTarget";
    case CMD_IN_RELEASE: return "InRelease";
    default: return "unknown";
    }
}

}  // namespace pn532
