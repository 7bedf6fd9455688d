/*
 * PN532 commands a Mifare Classic reader sends, and what their answers mean
 * (NXP UM0701 chapter 7), without any I/O. A command is built as a payload
 * (TFI D4, command code, parameters) for encode_frame(); an answer is the
 * payload of the information frame that came back (TFI D5, code + 1, ...).
 */
#ifndef PN532_COMMANDS_H
#define PN532_COMMANDS_H

#include <cstddef>
#include <cstdint>

#include "RfReader.h"

namespace pn532 {

enum Code : std::uint8_t {
    CMD_DIAGNOSE = 0x00,
    CMD_GET_FIRMWARE_VERSION = 0x02,
    CMD_GET_GENERAL_STATUS = 0x04,
    CMD_READ_REGISTER = 0x06,
    CMD_WRITE_REGISTER = 0x08,
    CMD_SET_SERIAL_BAUD_RATE = 0x10,
    CMD_SET_PARAMETERS = 0x12,
    CMD_SAM_CONFIGURATION = 0x14,
    CMD_POWER_DOWN = 0x16,
    CMD_RF_CONFIGURATION = 0x32,
    CMD_IN_DATA_EXCHANGE = 0x40,
    CMD_IN_COMMUNICATE_THRU = 0x42,
    CMD_IN_DESELECT = 0x44,
    CMD_IN_LIST_PASSIVE_TARGET = 0x4A,
    CMD_IN_RELEASE = 0x52
};

/* RFConfiguration items. */
enum RfItem : std::uint8_t {
    RF_ITEM_FIELD = 0x01,        /* bit 0 field on, bit 1 auto RFCA */
    RF_ITEM_TIMINGS = 0x02,
    RF_ITEM_MAX_RETRY_COM = 0x04,
    RF_ITEM_MAX_RETRIES = 0x05   /* MxRtyATR, MxRtyPSL, MxRtyPassiveActivation */
};

/* Mifare Classic commands carried by InDataExchange / InCommunicateThru. */
enum Mifare : std::uint8_t {
    MF_AUTH_A = 0x60,
    MF_AUTH_B = 0x61,
    MF_READ = 0x30,
    MF_WRITE = 0xA0,
    MF_HALT = 0x50
};

/* Status byte of InDataExchange, InCommunicateThru, InRelease, ... (low six
 * bits; UM0701 table 7.1). */
enum Status : std::uint8_t {
    ST_OK = 0x00,
    ST_TIMEOUT = 0x01,           /* the target did not answer */
    ST_CRC = 0x02,
    ST_PARITY = 0x03,
    ST_BIT_COUNT = 0x04,
    ST_FRAMING = 0x05,
    ST_COLLISION = 0x06,
    ST_BUFFER_SMALL = 0x07,
    ST_RF_BUFFER_OVERFLOW = 0x09,
    ST_RF_FIELD = 0x0A,          /* the field was not switched on in time */
    ST_RF_PROTOCOL = 0x0B,
    ST_OVERHEAT = 0x0D,
    ST_INTERNAL_OVERFLOW = 0x0E,
    ST_INVALID_PARAMETER = 0x10,
    ST_INVALID_FRAME = 0x13,     /* what a Mifare NAK comes back as */
    ST_MIFARE_AUTH = 0x14,       /* Mifare authentication failed */
    ST_WRONG_UID_CHECK = 0x23,
    ST_INVALID_STATE = 0x25,
    ST_NOT_ALLOWED = 0x26,
    ST_WRONG_CONTEXT = 0x27,     /* e.g. no such target */
    ST_RELEASED = 0x29,
    ST_CARD_ID_MISMATCH = 0x2A,
    ST_CARD_GONE = 0x2B,         /* the card activated before has disappeared */
    ST_NFCID3_MISMATCH = 0x2C,
    ST_OVERCURRENT = 0x2D,
    ST_NAD_MISSING = 0x2E
};

constexpr std::uint8_t STATUS_MASK = 0x3F;

/* SetSerialBaudRate's rate codes; -1 for a rate the PN532 has no code for. */
int baud_code(int baud) noexcept;
int baud_of_code(int code) noexcept;

/* The most bytes any builder below writes. */
constexpr std::size_t MAX_COMMAND = 2 + 2 + 1 + 16;

/* ---- Builders: each writes the payload into `out` (MAX_COMMAND bytes) and
 * returns its size. */
std::size_t sam_configuration(std::uint8_t *out) noexcept;                 /* normal mode */
std::size_t rf_field(std::uint8_t *out, bool on) noexcept;
std::size_t rf_max_retries(std::uint8_t *out, std::uint8_t atr, std::uint8_t psl, std::uint8_t passive) noexcept;
std::size_t set_serial_baud_rate(std::uint8_t *out, int code) noexcept;
std::size_t get_firmware_version(std::uint8_t *out) noexcept;
/* One 106 kbps type A target. */
std::size_t in_list_passive_target(std::uint8_t *out) noexcept;
/* Mifare authentication of `block` with key A (key_b false) or B; `uid4`
 * are the four UID bytes the card's authentication uses (the last four). */
std::size_t mifare_auth(std::uint8_t *out, std::uint8_t tg, bool key_b, std::uint8_t block,
                        const std::uint8_t key[6], const std::uint8_t uid4[4]) noexcept;
std::size_t mifare_read(std::uint8_t *out, std::uint8_t tg, std::uint8_t block) noexcept;
std::size_t mifare_write(std::uint8_t *out, std::uint8_t tg, std::uint8_t block, const std::uint8_t data[16]) noexcept;
/* HLTA through InCommunicateThru (the PN532 adds the CRC). */
std::size_t halt_a(std::uint8_t *out) noexcept;
std::size_t in_release(std::uint8_t *out, std::uint8_t tg) noexcept;

/* ---- Answers. */

/* True when `payload` is the PN532's answer to `command`: D5, command + 1. */
bool answers(const std::uint8_t *payload, std::size_t size, std::uint8_t command) noexcept;

/* A type A target as InListPassiveTarget reports it. */
struct Target {
    std::uint8_t tg;
    std::uint8_t sens_res[2];  /* as sent: 00 04 for a Mifare Classic 1K */
    std::uint8_t sel_res;      /* SAK */
    std::uint8_t uid_size;     /* 4, 7 or 10 */
    std::uint8_t uid[10];
};

/* Reads the answer to InListPassiveTarget. Returns the number of targets
 * (0 or 1: the first fills *target), or -1 if the answer is malformed. */
int parse_target_list(const std::uint8_t *payload, std::size_t size, Target *target) noexcept;

/* The status byte and the data after it of an answer to `command`
 * (InDataExchange, InCommunicateThru, InRelease ...). False if malformed. */
bool parse_status(const std::uint8_t *payload, std::size_t size, std::uint8_t command, std::uint8_t *status,
                  const std::uint8_t **data, std::size_t *data_size) noexcept;

/* What a reader reports for a PN532 status: `op` is what was asked of the
 * card (see README "Using a serial reader" for the table). */
enum class Op : std::uint8_t { Authenticate, Read, Write };
rf_status status_of(Op op, std::uint8_t status) noexcept;

/* Short English name of a command code, for logs ("InDataExchange");
 * "unknown" for others. */
const char *command_name(std::uint8_t code) noexcept;

}  // namespace pn532

#endif
