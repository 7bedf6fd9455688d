// RfReader over a PN532 on a serial line (HSU): the twelve rf_ entry points
// mapped onto the PN532 commands of commands.h, through the frame dialogue
// of link.h over the serial seam of serial.h.
//
// Frames per entry point (README "Using a serial reader" has the whole
// story):
//   rf_init            wake-up + SAMConfiguration, RFConfiguration MaxRetries
//                      (+ SetSerialBaudRate when baud is not 115200)
//   rf_request         one InListPassiveTarget, or none while the card of the
//                      session answered the exchange just before (see
//                      may_skip_activation); RFConfiguration field off and on
//                      first to wake a card this reader halted
//   rf_authentication  one InDataExchange (Mifare authentication)
//   rf_read, rf_write  one InDataExchange each
//   rf_halt            one InCommunicateThru (HLTA)
//   rf_exit            RFConfiguration field off (+ SetSerialBaudRate back to
//                      115200 if changed)
//   the others         none
// After a refused read, write or authentication the card is idle (that is
// what a Mifare Classic does); the next command that needs it activates it
// again first, and re-authenticates the sector for a read or write, so the
// caller sees the card model's rules: a refusal does not end the login.
#include <cstring>
#include <thread>

#include "RfReader.h"
#include "commands.h"
#include "link.h"
#include "mifare/card.h"
#include "serial.h"

#ifdef _WIN32
#define RF_EXPORT extern "C"
#else
#define RF_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using namespace pn532;

constexpr int kMaxHandles = 8;
constexpr int kMaxSectors = 40;
constexpr int kPowerOnBaud = 115200;
constexpr unsigned char kKeyModeA = 0;
constexpr unsigned char kKeyModeB = 4;

// How long the PN532 may take to answer, after its ACK (wire time added by
// the link).
constexpr long kWakeAnswerMs = 500;    // SAMConfiguration after the wake-up
constexpr long kConfigAnswerMs = 100;  // RFConfiguration, SetSerialBaudRate
constexpr long kListAnswerMs = 300;    // InListPassiveTarget (3 activation tries)
constexpr long kCardAnswerMs = 200;    // InDataExchange, InCommunicateThru
// Passive activation tries of InListPassiveTarget: 1 + this many retries
// (the PN532's default, 0xFF, would wait for a card for ever).
constexpr std::uint8_t kPassiveRetries = 0x02;
// A card needs the field off this long to forget its state.
constexpr auto kFieldOffTime = std::chrono::milliseconds(5);
// rf_request skips the activation only this soon after the card answered.
constexpr auto kSkipWindow = std::chrono::milliseconds(250);

// The card the PN532 holds as target 1.
struct Session {
    bool listed = false;      // InListPassiveTarget found it
    Target target = {};
    mifare::CardType type = mifare::CardType::Classic1K;
    unsigned int serial = 0;
    bool active = false;      // answers commands now (not idle after a refusal)
    bool halted = false;      // this reader halted it
    bool have_uid = false;    // rf_anticoll since the last request
    bool selected = false;    // rf_select since
    int auth_sector = -1;
    int auth_slot = 0;
    std::uint8_t auth_key[mifare::KEY_SIZE] = {};
    // The last exchange with the card succeeded, no request relied on it
    // since, and when it ended.
    bool confirmed = false;
    Clock::time_point confirmed_at{};
    // A request relied on `confirmed`: the card has not answered since.
    bool assumed = false;
};

struct Reader {
    Reader() noexcept : link(port) {}
    void clear() noexcept
    {
        port.close();
        open = false;
        device[0] = '\0';
        baud = chip_baud = kPowerOnBaud;
        needs_init = false;
        field_fresh = false;
        no_card = false;
        card = Session{};
        std::memset(key_loaded, 0, sizeof key_loaded);
        std::memset(keys, 0, sizeof keys);
        link.reset();
    }

    bool open = false;
    char device[MAX_DEVICE] = {};
    int baud = kPowerOnBaud;       // what rf_init asked for
    int chip_baud = kPowerOnBaud;  // what the PN532 runs at now
    SerialPort port;
    Link link;
    bool needs_init = false;       // the chip stopped answering: wake it first
    bool field_fresh = false;      // the field was cycled since a card last answered
    bool no_card = false;          // the last look found no card, or the card went
    Session card;
    bool key_loaded[2][kMaxSectors] = {};
    std::uint8_t keys[2][kMaxSectors][mifare::KEY_SIZE] = {};
};

Reader g_readers[kMaxHandles];

Reader *reader_of(int handle) noexcept
{
    if (handle < 1 || handle > kMaxHandles || !g_readers[handle - 1].open)
        return nullptr;
    return &g_readers[handle - 1];
}

bool key_slot(unsigned char mode, int *slot) noexcept
{
    if (mode == kKeyModeA)
        *slot = 0;
    else if (mode == kKeyModeB)
        *slot = 1;
    else
        return false;
    return true;
}

void forget_card(Reader &r) noexcept
{
    const bool halted = r.card.halted;
    r.card = Session{};
    r.card.halted = halted;
}

void confirm(Session &s) noexcept
{
    s.confirmed = true;
    s.assumed = false;
    s.confirmed_at = Clock::now();
}

// One command and its answer. A link failure leaves the card's state
// unknown; a silent or vanished device is woken (or reopened) before the
// next command.
rf_status transact(Reader &r, const std::uint8_t *command, std::size_t size, long answer_ms, std::uint8_t *answer,
                   std::size_t *answer_size) noexcept
{
    const LinkError e = r.link.exchange(command, size, answer_ms, answer, answer_size);
    if (e == LinkError::None)
        return RF_OK;
    forget_card(r);
    r.card.halted = false;
    if (e == LinkError::PortFailed) {
        r.port.close();
        r.needs_init = true;
    } else if (e == LinkError::Silent || e == LinkError::Garbled) {
        r.needs_init = true;
    }
    return RF_ERR_COMM;
}

// A command whose answer is just D5, code + 1.
rf_status simple(Reader &r, const std::uint8_t *command, std::size_t size, long answer_ms) noexcept
{
    std::uint8_t answer[Link::MAX_ANSWER];
    std::size_t got = 0;
    const rf_status st = transact(r, command, size, answer_ms, answer, &got);
    if (st != RF_OK)
        return st;
    return answers(answer, got, command[1]) && got == 2 ? RF_OK : RF_ERR_COMM;
}

// Wake-up, SAMConfiguration (normal mode) and bounded activation retries,
// at the line's present speed.
bool wake_at(Reader &r, int baud) noexcept
{
    if (baud != r.link.baud()) {
        if (!r.port.set_baud(baud))
            return false;
        r.link.set_baud(baud);
        r.link.mark_out_of_step();
    }
    std::uint8_t command[MAX_COMMAND];
    if (!r.link.wake_up())
        return false;
    if (simple(r, command, sam_configuration(command), kWakeAnswerMs) != RF_OK)
        return false;
    return simple(r, command, rf_max_retries(command, 0xFF, 0x01, kPassiveRetries), kConfigAnswerMs) == RF_OK;
}

// SetSerialBaudRate: the answer at the old speed, the host's ACK, then both
// sides at the new one.
bool switch_baud(Reader &r, int baud) noexcept
{
    std::uint8_t command[MAX_COMMAND];
    if (simple(r, command, set_serial_baud_rate(command, baud_code(baud)), kConfigAnswerMs) != RF_OK)
        return false;
    if (!r.link.send_ack())
        return false;
    // The ACK leaves at the old speed before the line changes.
    std::this_thread::sleep_for(wire_time(sizeof ACK_FRAME, r.link.baud()) + std::chrono::milliseconds(2));
    r.chip_baud = baud;
    if (!r.port.set_baud(baud))
        return false;
    r.link.set_baud(baud);
    return true;
}

// Brings the PN532 to normal mode at r.baud: first at the speed it is known
// to run at (115200 after power-up), then at the other; switches when they
// differ.
bool wake_chip(Reader &r) noexcept
{
    r.field_fresh = false;
    forget_card(r);
    const int first = r.chip_baud;
    const int second = first == kPowerOnBaud ? r.baud : kPowerOnBaud;
    int found = 0;
    if (wake_at(r, first))
        found = first;
    else if (second != first && wake_at(r, second))
        found = second;
    if (!found)
        return false;
    r.chip_baud = found;
    if (found != r.baud && !switch_baud(r, r.baud))
        return false;
    r.needs_init = false;
    return true;
}

// Before a command: a device that failed is reopened, a chip that went
// silent is woken again.
rf_status ready(Reader &r) noexcept
{
    if (!r.port.is_open()) {
        if (r.port.open(r.device, kPowerOnBaud) != OpenError::None)
            return RF_ERR_COMM;
        r.link.set_baud(kPowerOnBaud);
        r.chip_baud = kPowerOnBaud;
        r.needs_init = true;
    }
    if (r.needs_init && !wake_chip(r))
        return RF_ERR_COMM;
    return RF_OK;
}

// Why a command for the card can't go on while none is listed.
rf_status unlisted(const Session &s) noexcept { return s.halted ? RF_ERR_HALTED : RF_ERR_NO_CARD; }

// ready(), and a card listed to send the command to.
rf_status card_ready(Reader &r) noexcept
{
    const rf_status st = ready(r);
    if (st != RF_OK)
        return st;
    return r.card.listed ? RF_OK : unlisted(r.card);
}

rf_status cycle_field(Reader &r) noexcept
{
    std::uint8_t command[MAX_COMMAND];
    rf_status st = simple(r, command, rf_field(command, false), kConfigAnswerMs);
    if (st != RF_OK)
        return st;
    std::this_thread::sleep_for(kFieldOffTime);
    st = simple(r, command, rf_field(command, true), kConfigAnswerMs);
    if (st != RF_OK)
        return st;
    r.field_fresh = true;
    r.card.halted = false;
    return RF_OK;
}

// One InListPassiveTarget. RF_OK with r.card filled, RF_ERR_NO_CARD, or a
// failure.
rf_status list_target(Reader &r) noexcept
{
    std::uint8_t command[MAX_COMMAND], answer[Link::MAX_ANSWER];
    std::size_t got = 0;
    const bool halted = r.card.halted;
    forget_card(r);
    rf_status st = transact(r, command, in_list_passive_target(command), kListAnswerMs, answer, &got);
    if (st != RF_OK)
        return st;
    Target target;
    const int found = parse_target_list(answer, got, &target);
    if (found < 0)
        return RF_ERR_COMM;
    if (found == 0) {
        r.card.halted = halted;
        r.no_card = true;
        return RF_ERR_NO_CARD;
    }
    r.no_card = false;
    Session &s = r.card;
    s.listed = true;
    s.target = target;
    s.active = true;
    s.halted = false;
    r.field_fresh = false;
    // The first four UID bytes, least significant first, as every reader
    // gives them (a 7-byte UID: its first four, manufacturer byte lowest).
    s.serial = target.uid[0] | static_cast<unsigned int>(target.uid[1]) << 8 |
               static_cast<unsigned int>(target.uid[2]) << 16 | static_cast<unsigned int>(target.uid[3]) << 24;
    confirm(s);
    if ((target.sel_res & 0x18) == 0x18)
        s.type = mifare::CardType::Classic4K;
    else if ((target.sel_res & 0x18) == 0x08)
        s.type = mifare::CardType::Classic1K;
    else {
        s.listed = false;  // not a Mifare Classic 1K or 4K
        return RF_ERR_CARD_TYPE;
    }
    return RF_OK;
}

// Activation for rf_request: REQA through InListPassiveTarget; for mode 1
// (all cards) a card this reader halted is woken by switching the field off
// and on first, and when nothing answers the field is cycled once in case
// someone else halted the card.
rf_status activate(Reader &r, unsigned char mode) noexcept
{
    if (mode == mifare::REQUEST_ALL && r.card.halted) {
        const rf_status st = cycle_field(r);
        if (st != RF_OK)
            return st;
    }
    rf_status st = list_target(r);
    if (st == RF_ERR_NO_CARD && mode == mifare::REQUEST_ALL && !r.field_fresh) {
        st = cycle_field(r);
        if (st == RF_OK)
            st = list_target(r);
    }
    if (st == RF_ERR_NO_CARD && mode == mifare::REQUEST_IDLE && r.card.halted)
        return RF_ERR_HALTED;
    return st;
}

// The card of the session answered the last exchange, moments ago, and no
// request has relied on that since: a request may take it as still there
// and selected, and skip the activation. A card swapped in meanwhile is not
// selected and stays silent to the next command, which finds that out (see
// rf_authentication).
bool may_skip_activation(const Session &s) noexcept
{
    return s.listed && s.active && s.confirmed && Clock::now() - s.confirmed_at <= kSkipWindow;
}

// The card went idle (a refusal); activate it again, and make sure it is
// still the same card.
rf_status reactivate(Reader &r) noexcept
{
    const Session before = r.card;
    rf_status st = list_target(r);
    if (st != RF_OK)
        return st;
    if (r.card.target.uid_size != before.target.uid_size ||
        std::memcmp(r.card.target.uid, before.target.uid, before.target.uid_size) != 0)
        return RF_ERR_COMM;  // another card: the caller's serial is not this one's
    r.card.have_uid = before.have_uid;
    r.card.selected = before.selected;
    return RF_OK;
}

rf_status authenticate(Reader &r, int slot, int sector, const std::uint8_t key[mifare::KEY_SIZE]) noexcept
{
    Session &s = r.card;
    const Target &t = s.target;
    std::uint8_t command[MAX_COMMAND], answer[Link::MAX_ANSWER];
    std::size_t got = 0;
    const std::uint8_t block = static_cast<std::uint8_t>(mifare::first_block_of_sector(s.type, sector));
    const std::size_t size = mifare_auth(command, t.tg, slot == 1, block, key, t.uid + t.uid_size - 4);
    rf_status st = transact(r, command, size, kCardAnswerMs, answer, &got);
    if (st != RF_OK)
        return st;
    std::uint8_t status = 0;
    if (!parse_status(answer, got, CMD_IN_DATA_EXCHANGE, &status, nullptr, nullptr))
        return RF_ERR_COMM;
    st = status_of(Op::Authenticate, status);
    if (st == RF_OK) {
        s.auth_sector = sector;
        s.auth_slot = slot;
        std::memcpy(s.auth_key, key, mifare::KEY_SIZE);
        confirm(s);
    } else {
        s.active = false;  // idle until activated again
        s.confirmed = false;
    }
    return static_cast<rf_status>(st);
}

// After a refusal the login's sector is authenticated again before the
// next read or write of it.
rf_status restore_login(Reader &r) noexcept
{
    Session &s = r.card;
    const int sector = s.auth_sector, slot = s.auth_slot;
    std::uint8_t key[mifare::KEY_SIZE];
    std::memcpy(key, s.auth_key, sizeof key);
    rf_status st = reactivate(r);
    if (st == RF_OK)
        st = authenticate(r, slot, sector, key);
    if (st != RF_OK) {
        r.card.auth_sector = -1;
        return st == RF_ERR_AUTH ? RF_ERR_NOT_AUTH : st;
    }
    return RF_OK;
}

// Shared checks of rf_read and rf_write, in the card model's order.
rf_status block_gate(Reader *r, unsigned char block, const unsigned char *data) noexcept
{
    if (!r)
        return RF_ERR_HANDLE;
    if (!data)
        return RF_ERR_ARG;
    rf_status st = card_ready(*r);
    if (st != RF_OK)
        return st;
    Session &s = r->card;
    if (!mifare::valid_block(s.type, block))
        return RF_ERR_ARG;
    if (s.auth_sector < 0 || mifare::sector_of_block(s.type, block) != s.auth_sector)
        return RF_ERR_NOT_AUTH;  // a real card would NAK it and drop its login
    if (!s.active)
        return restore_login(*r);
    return RF_OK;
}

// The answer to a read or write: status, and for a read 16 data bytes.
rf_status block_result(Reader &r, const std::uint8_t *answer, std::size_t got, Op op, unsigned char *data) noexcept
{
    Session &s = r.card;
    std::uint8_t status = 0;
    const std::uint8_t *body = nullptr;
    std::size_t body_size = 0;
    if (!parse_status(answer, got, CMD_IN_DATA_EXCHANGE, &status, &body, &body_size))
        return RF_ERR_COMM;
    const rf_status st = status_of(op, status);
    if (st == RF_OK) {
        if (op == Op::Read) {
            if (body_size != mifare::BLOCK_SIZE)
                return RF_ERR_COMM;
            std::memcpy(data, body, mifare::BLOCK_SIZE);
        }
        confirm(s);
        return RF_OK;
    }
    s.confirmed = false;
    if (st == RF_ERR_NO_CARD) {
        forget_card(r);
        r.no_card = true;
    }
    else
        s.active = false;  // the card NAKed and is idle; the login is restored on the next use
    return st;
}

}  // namespace

RF_EXPORT int RF_CALL rf_exit(int handle) noexcept;

RF_EXPORT int RF_CALL rf_init(int port, int baud) noexcept
{
    char device[MAX_DEVICE];
    const int named = device_from_environment(device, sizeof device);
    if (named < 0 || (named == 0 && !default_device(port, device, sizeof device)))
        return RF_INIT_BAD_PORT;
    if (!supported_baud(baud))
        return RF_INIT_BAD_BAUD;
    // Opening a device again replaces its earlier handle, as reopening a
    // serial port does: a host that reconnects without closing (Vesk_RD
    // does) never runs out of handles and never finds its own port busy.
    for (int i = 0; i < kMaxHandles; ++i)
        if (g_readers[i].open && std::strcmp(g_readers[i].device, device) == 0)
            rf_exit(i + 1);
    int slot = 0;
    while (slot < kMaxHandles && g_readers[slot].open) ++slot;
    if (slot == kMaxHandles)
        return RF_INIT_BUSY;
    Reader &r = g_readers[slot];
    r.clear();
    switch (r.port.open(device, kPowerOnBaud)) {
    case OpenError::None:
        break;
    case OpenError::Busy:
        return RF_INIT_PORT_BUSY;
    case OpenError::Denied:
        return RF_INIT_DENIED;
    case OpenError::BadBaud:
        return RF_INIT_BAD_BAUD;
    default:
        return RF_INIT_BAD_PORT;
    }
    std::memcpy(r.device, device, sizeof device);
    r.baud = baud;
    r.chip_baud = kPowerOnBaud;
    r.link.set_baud(kPowerOnBaud);
    if (!wake_chip(r)) {
        r.clear();
        return RF_INIT_NO_ANSWER;
    }
    r.open = true;
    return slot + 1;
}

RF_EXPORT int RF_CALL rf_exit(int handle) noexcept
{
    Reader *r = reader_of(handle);
    if (!r)
        return RF_ERR_HANDLE;
    // The card is let go (no field, no state) and the next opener finds the
    // chip at its power-on speed.
    if (r->port.is_open() && !r->needs_init) {
        std::uint8_t command[MAX_COMMAND];
        simple(*r, command, rf_field(command, false), kConfigAnswerMs);
        if (r->chip_baud != kPowerOnBaud && !r->needs_init)
            switch_baud(*r, kPowerOnBaud);
    }
    r->clear();
    return RF_OK;
}

// PN532 boards have no buzzer of their own.
RF_EXPORT int RF_CALL rf_beep(int handle, int msec) noexcept
{
    if (!reader_of(handle))
        return RF_ERR_HANDLE;
    return msec < 0 ? RF_ERR_ARG : RF_OK;
}

RF_EXPORT int RF_CALL rf_request(int handle, unsigned char mode, unsigned int *card_type) noexcept
{
    Reader *r = reader_of(handle);
    if (!r)
        return RF_ERR_HANDLE;
    if (!card_type || (mode != mifare::REQUEST_IDLE && mode != mifare::REQUEST_ALL))
        return RF_ERR_ARG;
    rf_status st = ready(*r);
    if (st != RF_OK)
        return st;
    Session &s = r->card;
    if (may_skip_activation(s)) {
        s.confirmed = false;
        s.assumed = true;
    } else {
        st = activate(*r, mode);
        if (st != RF_OK)
            return st;
    }
    // A request leaves the card ready: no UID read, not selected, no login.
    s.have_uid = false;
    s.selected = false;
    s.auth_sector = -1;
    // ATQA least significant byte first: 0x0004 for a 1K, 0x0002 for a 4K.
    *card_type = s.target.sens_res[1] | static_cast<unsigned int>(s.target.sens_res[0]) << 8;
    return RF_OK;
}

RF_EXPORT int RF_CALL rf_anticoll(int handle, unsigned char bcnt, unsigned int *serial) noexcept
{
    Reader *r = reader_of(handle);
    if (!r)
        return RF_ERR_HANDLE;
    if (!serial || bcnt != 0)
        return RF_ERR_ARG;
    Session &s = r->card;
    if (!s.listed)
        return unlisted(s);
    s.have_uid = true;
    *serial = s.serial;
    return RF_OK;
}

RF_EXPORT int RF_CALL rf_select(int handle, unsigned int serial, unsigned char *answer) noexcept
{
    Reader *r = reader_of(handle);
    if (!r)
        return RF_ERR_HANDLE;
    if (!answer)
        return RF_ERR_ARG;
    Session &s = r->card;
    if (!s.listed)
        return unlisted(s);
    if (!s.have_uid || serial != s.serial)
        return RF_ERR_SELECT;
    s.selected = true;
    s.auth_sector = -1;
    *answer = s.target.sel_res;
    return RF_OK;
}

RF_EXPORT int RF_CALL rf_card(int handle, unsigned char mode, unsigned int *serial) noexcept
{
    if (!reader_of(handle))
        return RF_ERR_HANDLE;
    if (!serial)
        return RF_ERR_ARG;
    unsigned int type = 0, value = 0;
    unsigned char answer = 0;
    int st = rf_request(handle, mode, &type);
    if (st == RF_OK)
        st = rf_anticoll(handle, 0, &value);
    if (st == RF_OK)
        st = rf_select(handle, value, &answer);
    if (st == RF_OK)
        *serial = value;
    return st;
}

RF_EXPORT int RF_CALL rf_load_key(int handle, unsigned char mode, int sector, const unsigned char *key) noexcept
{
    Reader *r = reader_of(handle);
    if (!r)
        return RF_ERR_HANDLE;
    int slot = 0;
    if (!key || !key_slot(mode, &slot) || sector < 0 || sector >= kMaxSectors)
        return RF_ERR_ARG;
    std::memcpy(r->keys[slot][sector], key, mifare::KEY_SIZE);
    r->key_loaded[slot][sector] = true;
    return RF_OK;
}

RF_EXPORT int RF_CALL rf_authentication(int handle, unsigned char mode, int sector) noexcept
{
    Reader *r = reader_of(handle);
    if (!r)
        return RF_ERR_HANDLE;
    int slot = 0;
    if (!key_slot(mode, &slot) || sector < 0 || sector >= kMaxSectors)
        return RF_ERR_ARG;
    if (!r->key_loaded[slot][sector])
        return RF_ERR_NO_KEY;
    rf_status st = card_ready(*r);
    if (st != RF_OK)
        return st;
    Session &s = r->card;
    if (!mifare::valid_sector(s.type, sector))
        return RF_ERR_ARG;
    if (!s.selected)
        return RF_ERR_SELECT;
    s.auth_sector = -1;
    if (!s.active) {  // idle after a refusal: activate it again first
        st = reactivate(*r);
        if (st != RF_OK)
            return st;
    }
    const bool assumed = s.assumed;
    const std::uint8_t *key = r->keys[slot][sector];
    st = authenticate(*r, slot, sector, key);
    if (st != RF_ERR_NO_CARD || !assumed)
        return st;
    // The request relied on the card answering before, and now nothing
    // answers: it may have been taken away, or swapped. Look again.
    const unsigned int serial = s.serial;
    const unsigned char sak = s.target.sel_res;
    st = list_target(*r);
    if (st != RF_OK)
        return st;
    if (s.serial != serial || s.target.sel_res != sak)
        return RF_ERR_COMM;  // another card: the host's serial is not this one's
    s.have_uid = s.selected = true;
    return authenticate(*r, slot, sector, key);
}

RF_EXPORT int RF_CALL rf_read(int handle, unsigned char block, unsigned char *data) noexcept
{
    Reader *r = reader_of(handle);
    rf_status st = block_gate(r, block, data);
    if (st != RF_OK)
        return st;
    std::uint8_t command[MAX_COMMAND], answer[Link::MAX_ANSWER];
    std::size_t got = 0;
    st = transact(*r, command, mifare_read(command, r->card.target.tg, block), kCardAnswerMs, answer, &got);
    if (st != RF_OK)
        return st;
    return block_result(*r, answer, got, Op::Read, data);
}

RF_EXPORT int RF_CALL rf_write(int handle, unsigned char block, const unsigned char *data) noexcept
{
    Reader *r = reader_of(handle);
    rf_status st = block_gate(r, block, data);
    if (st != RF_OK)
        return st;
    std::uint8_t command[MAX_COMMAND], answer[Link::MAX_ANSWER];
    std::size_t got = 0;
    st = transact(*r, command, mifare_write(command, r->card.target.tg, block, data), kCardAnswerMs, answer, &got);
    if (st != RF_OK)
        return st;
    return block_result(*r, answer, got, Op::Write, nullptr);
}

// HLTA through InCommunicateThru: the card really halts (a request for idle
// cards no longer finds it). InRelease would only make the PN532 forget it.
RF_EXPORT int RF_CALL rf_halt(int handle) noexcept
{
    Reader *r = reader_of(handle);
    if (!r)
        return RF_ERR_HANDLE;
    rf_status st = ready(*r);
    if (st != RF_OK)
        return st;
    Session &s = r->card;
    if (!s.listed)
        return s.halted ? RF_ERR_HALTED : r->no_card ? RF_ERR_NO_CARD : RF_ERR_SELECT;
    if (!s.selected)
        return RF_ERR_SELECT;
    if (!s.active) {
        st = reactivate(*r);
        if (st != RF_OK)
            return st;
    }
    std::uint8_t command[MAX_COMMAND], answer[Link::MAX_ANSWER];
    std::size_t got = 0;
    st = transact(*r, command, halt_a(command), kCardAnswerMs, answer, &got);
    if (st != RF_OK)
        return st;
    std::uint8_t status = 0;
    if (!parse_status(answer, got, CMD_IN_COMMUNICATE_THRU, &status, nullptr, nullptr))
        return RF_ERR_COMM;
    forget_card(*r);
    r->field_fresh = false;
    // A halted card does not answer: the PN532's time-out is the success.
    if (status != ST_TIMEOUT)
        return RF_ERR_COMM;
    r->card.halted = true;
    return RF_OK;
}
