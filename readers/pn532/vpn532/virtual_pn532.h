/*
 * A PN532 on a serial line (HSU) with one Mifare Classic card in its field,
 * as the host sees it: host bytes in, the chip's ACKs and answers out. The
 * Mifare rules are the card model's; this class speaks the PN532's frames
 * and commands around them. It does no I/O, so tests and a fuzzer drive it
 * with any bytes; vesk-vpn532 puts it on a pseudo-terminal.
 *
 * What it models of the real chip:
 *  - it starts asleep (low-battery mode): bytes are lost until a 0x55 wakes
 *    it; PowerDown sends it back to sleep;
 *  - ACK for every well-formed command frame, then the answer; a host NACK
 *    gets the last answer again, a host ACK aborts a command still waiting
 *    (InListPassiveTarget with endless retries and no card answers never);
 *    frames with bad checksums get nothing;
 *  - SetSerialBaudRate: the answer at the old rate, the switch once the host
 *    acknowledges it;
 *  - InListPassiveTarget sends REQA: a halted card stays silent; switching
 *    the field off (RFConfiguration) puts every card back to idle;
 *  - a Mifare NAK (refused read/write) comes back as status 0x13, a failed
 *    authentication as 0x14, and either leaves the card idle until it is
 *    activated again; a card that is not active does not answer (0x01).
 */
#ifndef PN532_VIRTUAL_PN532_H
#define PN532_VIRTUAL_PN532_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame.h"
#include "mifare/card.h"

namespace vpn532 {

struct Counts {
    unsigned long bytes_in, bytes_out;
    unsigned long frames;       /* command (information) frames from the host */
    unsigned long acks_in, nacks_in, bad_in, garbage_in;
    unsigned long wakeups;      /* 0x55 that woke the chip */
    unsigned long acks_out, answers_out, error_frames_out;
    /* per command */
    unsigned long diagnose, get_firmware_version, get_general_status, read_register, write_register,
        set_serial_baud_rate, set_parameters, sam_configuration, power_down, rf_configuration,
        in_list_passive_target, in_data_exchange, in_communicate_thru, in_deselect, in_release, other;
    /* what InDataExchange carried */
    unsigned long mifare_auth, mifare_read, mifare_write, mifare_other;
    unsigned long halts;         /* HLTA through InCommunicateThru */
};

/* "key=value" lines, one per counter, in a fixed order. */
std::string format_counts(const Counts &counts);

enum class Fault : std::uint8_t {
    None,
    RemoveCard,  /* the card leaves the field */
    Silent,      /* the chip stops answering anything */
    Garbage      /* every answer is replaced by noise */
};

class VirtualPn532 {
  public:
    /* uid: the UID the card answers with (4 or 7 bytes); null takes the
     * card's own four. */
    explicit VirtualPn532(const mifare::Card &card, const std::uint8_t *uid = nullptr,
                          std::size_t uid_size = 0) noexcept;

    /* Takes `size` host bytes; appends what the chip sends, one chunk per
     * frame in the order sent (an ACK, then the answer), to `out`. */
    void receive(const std::uint8_t *data, std::size_t size, std::vector<std::vector<std::uint8_t>> *out);

    /* After `after` more commands, `fault` starts (None cancels). */
    void set_fault(Fault fault, long after) noexcept;
    /* Starts awake, as a chip a host already woke. */
    void wake() noexcept { asleep_ = false; low_battery_ = false; }
    /* After `after` more commands another card (its own 4-byte UID) lies
     * in the field instead, idle. */
    void swap_card(const mifare::Card &other, long after) noexcept;
    /* Takes the card out of the field for good. */
    void remove_card() noexcept { present_ = false; listed_ = false; }

    /* The line speed the chip uses now. */
    int line_baud() const noexcept { return baud_; }
    /* The speed SetSerialBaudRate asked for, until the host's ACK (else 0). */
    int pending_baud() const noexcept { return pending_baud_; }
    bool asleep() const noexcept { return asleep_; }
    bool field_on() const noexcept { return field_on_; }
    bool card_present() const noexcept { return present_; }
    const Counts &counts() const noexcept { return counts_; }
    const mifare::Card &card() const noexcept { return card_; }

    /* Called with every frame in or out: '>' host to chip, '<' chip to host,
     * and a text ("InDataExchange D4 40 01 30 04", "ACK", ...). */
    using Logger = void (*)(void *context, char direction, const std::string &text);
    void set_logger(Logger logger, void *context) noexcept { logger_ = logger; log_context_ = context; }

  private:
    using Bytes = std::vector<std::uint8_t>;
    void on_frame(std::vector<Bytes> *out);
    void command(const std::uint8_t *p, std::size_t n, Bytes *answer);
    void list_passive_target(const std::uint8_t *p, std::size_t n, Bytes *answer);
    void data_exchange(const std::uint8_t *p, std::size_t n, Bytes *answer);
    void communicate_thru(const std::uint8_t *p, std::size_t n, Bytes *answer);
    void emit(std::vector<Bytes> *out, const Bytes &payload);
    void emit_raw(std::vector<Bytes> *out, const std::uint8_t *bytes, std::size_t size, const char *what);
    void log(char direction, const std::string &text);
    bool card_active() const noexcept;
    void card_idle() noexcept;
    void count_command(std::uint8_t code) noexcept;

    mifare::Card card_;
    std::uint8_t uid_[10] = {};
    std::size_t uid_size_ = 4;
    pn532::Parser parser_;
    Counts counts_ = {};
    bool asleep_ = true;
    bool low_battery_ = true;   /* until the first SAMConfiguration */
    bool field_on_ = false;
    bool present_ = true;
    bool listed_ = false;       /* target 1 is listed */
    bool waiting_ = false;      /* a command that answers only when a card comes */
    int baud_ = 115200;
    int pending_baud_ = 0;      /* switch on the host's ACK */
    std::uint8_t passive_retries_ = 0xFF;
    std::uint8_t parameters_ = 0;
    std::map<std::uint16_t, std::uint8_t> registers_;
    Bytes last_answer_;
    mifare::Card swap_;
    long swap_after_ = -1;
    Fault fault_ = Fault::None;
    Fault active_fault_ = Fault::None;
    long fault_after_ = -1;
    std::uint32_t noise_ = 0x2545F491u;
    Logger logger_ = nullptr;
    void *log_context_ = nullptr;
};

}  // namespace vpn532

#endif
