/*
 * Emulates a PN532 that talks to a host over a serial line, with one Mifare Classic card model in
 * its field; it does no I/O itself. receive takes host bytes: while the chip is asleep they are
 * dropped until a 0x55 wakes it, and after that the parser turns them into frames. ACK, NACK and
 * bad frames are handled in receive, while command frames go to on_frame. on_frame first starts
 * any scheduled fault or card swap, then sends an ACK, and command or its helpers build the answer
 * that emit frames. Every chunk sent is appended to the caller's vector, except under the Silent
 * fault, and the Garbage fault replaces each chunk with noise of the same length.
 */
#include "virtual_pn532.h"

#include <cstdio>
#include <cstring>

#include "commands.h"

namespace vpn532 {

using namespace pn532;

namespace {

// Formats bytes as upper-case hex pairs separated by single spaces: {0xD4, 0x02} gives "D4 02".
// Four chars hold " FF" plus the terminator.
std::string hex(const std::uint8_t *p, std::size_t n)
{
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", p[i]);
        text += byte;
    }
    return text;
}

}  // namespace

// The rows table fixes the output order, so a counter added to Counts appears only if it also gets
// a row here.
std::string format_counts(const Counts &c)
{
    const struct {
        const char *name;
        unsigned long value;
    } rows[] = {
        {"bytes_in", c.bytes_in},
        {"bytes_out", c.bytes_out},
        {"frames", c.frames},
        {"acks_in", c.acks_in},
        {"nacks_in", c.nacks_in},
        {"bad_in", c.bad_in},
        {"garbage_in", c.garbage_in},
        {"wakeups", c.wakeups},
        {"acks_out", c.acks_out},
        {"answers_out", c.answers_out},
        {"error_frames_out", c.error_frames_out},
        {"diagnose", c.diagnose},
        {"get_firmware_version", c.get_firmware_version},
        {"get_general_status", c.get_general_status},
        {"read_register", c.read_register},
        {"write_register", c.write_register},
        {"set_serial_baud_rate", c.set_serial_baud_rate},
        {"set_parameters", c.set_parameters},
        {"sam_configuration", c.sam_configuration},
        {"power_down", c.power_down},
        {"rf_configuration", c.rf_configuration},
        {"in_list_passive_target", c.in_list_passive_target},
        {"in_data_exchange", c.in_data_exchange},
        {"in_communicate_thru", c.in_communicate_thru},
        {"in_deselect", c.in_deselect},
        {"in_release", c.in_release},
        {"other", c.other},
        {"mifare_auth", c.mifare_auth},
        {"mifare_read", c.mifare_read},
        {"mifare_write", c.mifare_write},
        {"mifare_other", c.mifare_other},
        {"halts", c.halts},
    };
    std::string text;
    for (const auto &row : rows) text += std::string(row.name) + "=" + std::to_string(row.value) + "\n";
    return text;
}

VirtualPn532::VirtualPn532(const mifare::Card &card, const std::uint8_t *uid, std::size_t uid_size) noexcept
    : card_(card), swap_(card)
{
    // The card starts idle whatever state the copy carried. swap_ is copied from the same card so
    // that it holds a usable card before swap_card is ever called.
    card_.reset();
    // Only UIDs of 4, 7 or 10 bytes are taken. A null pointer or any other size falls back to the
    // card's own UID.
    if (uid && (uid_size == 4 || uid_size == 7 || uid_size == 10)) {
        std::memcpy(uid_, uid, uid_size);
        uid_size_ = uid_size;
    } else {
        std::memcpy(uid_, card_.uid(), mifare::UID_SIZE);
        uid_size_ = mifare::UID_SIZE;
    }
}

void VirtualPn532::swap_card(const mifare::Card &other, long after) noexcept
{
    swap_ = other;
    // A negative `after` counts as 0. With 10 frames counted and after = 3, swap_after_ is 13, and
    // on_frame tests it before counting the current frame, so frames 11 to 13 still see the old
    // card and the 14th sees the new one.
    swap_after_ = static_cast<long>(counts_.frames) + (after < 0 ? 0 : after);
}

void VirtualPn532::set_fault(Fault fault, long after) noexcept
{
    fault_ = fault;
    // Cancelling also clears the running fault. A new fault leaves any running one in place until
    // its own threshold is reached in on_frame.
    fault_after_ = fault == Fault::None ? -1 : static_cast<long>(counts_.frames) + (after < 0 ? 0 : after);
    if (fault == Fault::None)
        active_fault_ = Fault::None;
}

void VirtualPn532::log(char direction, const std::string &text)
{
    if (logger_)
        logger_(log_context_, direction, text);
}

bool VirtualPn532::card_active() const noexcept
{
    // A card answers only if it is present, the field is on and it is Active, so an idle or halted
    // card counts as not answering.
    return present_ && field_on_ && card_.state() == mifare::CardState::Active;
}

// After a NAK or a failed authentication a Mifare Classic card drops back
// to idle and answers nothing until it is activated again.
void VirtualPn532::card_idle() noexcept
{
    if (card_.state() != mifare::CardState::Halt)
        card_.reset();
}

void VirtualPn532::emit_raw(std::vector<Bytes> *out, const std::uint8_t *bytes, std::size_t size, const char *what)
{
    // Under Silent nothing is appended and bytes_out does not grow.
    if (active_fault_ == Fault::Silent)
        return;
    Bytes chunk(bytes, bytes + size);
    if (active_fault_ == Fault::Garbage) {
        // Noise of the same length, never a well-formed frame by design of
        // chance alone: a xorshift stream.
        for (std::uint8_t &b : chunk) {
            // noise_ persists between calls, so each chunk gets different noise, and its fixed
            // seed makes a run repeatable.
            noise_ ^= noise_ << 13;
            noise_ ^= noise_ >> 17;
            noise_ ^= noise_ << 5;
            b = static_cast<std::uint8_t>(noise_);
        }
        log('<', "noise " + hex(chunk.data(), chunk.size()));
    } else {
        log('<', std::string(what));
    }
    counts_.bytes_out += chunk.size();
    out->push_back(std::move(chunk));
}

void VirtualPn532::emit(std::vector<Bytes> *out, const Bytes &payload)
{
    std::uint8_t frame[MAX_FRAME];
    // A zero length from encode_frame sends nothing and does not count an answer.
    const std::size_t n = encode_frame(payload.data(), payload.size(), frame, sizeof frame);
    if (n == 0)
        return;
    ++counts_.answers_out;
    emit_raw(out, frame, n, hex(payload.data(), payload.size()).c_str());
}

void VirtualPn532::receive(const std::uint8_t *data, std::size_t size, std::vector<Bytes> *out)
{
    // A null buffer is ignored without counting its bytes.
    if (!data)
        return;
    counts_.bytes_in += size;
    std::size_t at = 0;
    while (at < size) {
        if (asleep_) {
            // HSU wake-up: the first 0x55 wakes the chip; what came before is lost.
            while (at < size && data[at] != 0x55) ++at;
            if (at == size)
                break;
            ++at;
            asleep_ = false;
            ++counts_.wakeups;
            log('>', "wake-up");
            // Any partial frame from before the sleep is discarded, so parsing restarts cleanly
            // after the wake-up byte.
            parser_.reset();
            continue;
        }
        const unsigned long skipped = parser_.skipped();
        // feed consumes bytes up to a finished frame or the end of input. The growth of skipped()
        // is what the parser threw away, counted as garbage.
        at += parser_.feed(data + at, size - at);
        counts_.garbage_in += parser_.skipped() - skipped;
        switch (parser_.kind()) {
        case FrameKind::None:
            break;
        case FrameKind::Ack:
            ++counts_.acks_in;
            log('>', "ACK");
            // Under Silent a host ACK is counted and logged but neither switches the baud rate nor
            // ends a wait.
            if (active_fault_ == Fault::Silent)
                break;
            if (pending_baud_) {
                baud_ = pending_baud_;
                pending_baud_ = 0;
                log('>', "line now at " + std::to_string(baud_) + " baud");
            }
            waiting_ = false;  // an ACK aborts the command in progress
            break;
        case FrameKind::Nack:
            ++counts_.nacks_in;
            log('>', "NACK");
            // Only the stored answer frame is sent again, without a new ACK. Error frames are
            // never stored, so a NACK after one gets nothing.
            if (!last_answer_.empty())
                emit(out, last_answer_);
            break;
        // Malformed frames are counted and logged only, with no reply of any kind.
        case FrameKind::Bad:
        case FrameKind::Error:
            ++counts_.bad_in;
            log('>', "malformed frame");
            break;
        case FrameKind::Information:
            on_frame(out);
            break;
        }
    }
}

void VirtualPn532::count_command(std::uint8_t code) noexcept
{
    switch (code) {
    case CMD_DIAGNOSE: ++counts_.diagnose; break;
    case CMD_GET_FIRMWARE_VERSION: ++counts_.get_firmware_version; break;
    case CMD_GET_GENERAL_STATUS: ++counts_.get_general_status; break;
    case CMD_READ_REGISTER: ++counts_.read_register; break;
    case CMD_WRITE_REGISTER: ++counts_.write_register; break;
    case CMD_SET_SERIAL_BAUD_RATE: ++counts_.set_serial_baud_rate; break;
    case CMD_SET_PARAMETERS: ++counts_.set_parameters; break;
    case CMD_SAM_CONFIGURATION: ++counts_.sam_configuration; break;
    case CMD_POWER_DOWN: ++counts_.power_down; break;
    case CMD_RF_CONFIGURATION: ++counts_.rf_configuration; break;
    case CMD_IN_LIST_PASSIVE_TARGET: ++counts_.in_list_passive_target; break;
    case CMD_IN_DATA_EXCHANGE: ++counts_.in_data_exchange; break;
    case CMD_IN_COMMUNICATE_THRU: ++counts_.in_communicate_thru; break;
    case CMD_IN_DESELECT: ++counts_.in_deselect; break;
    case CMD_IN_RELEASE: ++counts_.in_release; break;
    default: ++counts_.other; break;
    }
}

void VirtualPn532::on_frame(std::vector<Bytes> *out)
{
    const std::uint8_t *p = parser_.payload();
    const std::size_t n = parser_.size();
    // A frame must carry the host's TFI and at least a command code, or it is counted as bad and
    // gets no ACK.
    if (p[0] != TFI_HOST || n < 2) {
        ++counts_.bad_in;
        log('>', "frame of another direction " + hex(p, n));
        return;
    }
    // The fault and swap thresholds are compared before frames is incremented, so `after` counts
    // the frames already handled.
    if (fault_ != Fault::None && static_cast<long>(counts_.frames) >= fault_after_) {
        active_fault_ = fault_;
        // RemoveCard takes the card out once, when it starts. After that the fault stays active
        // but has nothing more to remove.
        if (fault_ == Fault::RemoveCard && present_) {
            present_ = false;
            listed_ = false;
            log('>', "the card leaves the field");
        }
    }
    if (swap_after_ >= 0 && static_cast<long>(counts_.frames) >= swap_after_) {
        swap_after_ = -1;
        card_ = swap_;
        card_.reset();
        std::memcpy(uid_, card_.uid(), mifare::UID_SIZE);
        uid_size_ = mifare::UID_SIZE;
        listed_ = false;
        log('>', "another card lies in the field now");
    }
    // A frame is counted and logged even under Silent, so thresholds keep advancing while the chip
    // is mute.
    ++counts_.frames;
    count_command(p[1]);
    log('>', std::string(command_name(p[1])) + " " + hex(p, n));
    if (active_fault_ == Fault::Silent)
        return;
    ++counts_.acks_out;
    // The ACK goes out before any check of the command, so refused commands still get ACK then the
    // error frame.
    emit_raw(out, ACK_FRAME, sizeof ACK_FRAME, "ACK");

    Bytes answer;
    // low_battery_ is cleared only by a valid SAMConfiguration.
    if (low_battery_ && p[1] != CMD_SAM_CONFIGURATION) {
        // In low-battery mode the chip takes nothing but SAMConfiguration.
        ++counts_.error_frames_out;
        emit_raw(out, ERROR_FRAME, sizeof ERROR_FRAME, "error frame (SAMConfiguration first)");
        return;
    }
    command(p, n, &answer);
    if (answer.empty()) {
        // An empty answer with waiting_ set sends nothing more; the command stays open until the
        // host ACKs or sends another command.
        if (!waiting_) {
            ++counts_.error_frames_out;
            emit_raw(out, ERROR_FRAME, sizeof ERROR_FRAME, "error frame");
        }
        return;
    }
    // Only real answers are stored for a NACK to repeat.
    last_answer_ = answer;
    emit(out, answer);
}

// Fills `answer` (D5, code + 1, ...); leaves it empty for a syntax error
// (the error frame), or sets waiting_ when the answer never comes by itself.
void VirtualPn532::command(const std::uint8_t *p, std::size_t n, Bytes *answer)
{
    const std::uint8_t code = p[1];
    const std::uint8_t *arg = p + 2;
    const std::size_t args = n - 2;
    const Bytes head = {TFI_PN532, static_cast<std::uint8_t>(code + 1)};
    // Any new command ends an earlier wait, and only list_passive_target sets it again.
    waiting_ = false;
    switch (code) {
    case CMD_DIAGNOSE:
        if (args < 1)
            return;
        *answer = head;
        // The echo includes the test number: D4 00 00 AA BB answers D5 01 00 AA BB.
        if (arg[0] == 0x00)  // communication line test: the parameters come back
            answer->insert(answer->end(), arg, arg + args);
        else
            answer->push_back(0x00);  // every other self test passes
        return;
    case CMD_GET_FIRMWARE_VERSION:
        *answer = head;
        answer->insert(answer->end(), {0x32, 0x01, 0x06, 0x07});  // PN532 v1.6, ISO A, B, 18092
        return;
    case CMD_GET_GENERAL_STATUS:
        *answer = head;
        answer->push_back(0x00);  // last error
        answer->push_back(field_on_ ? 0x01 : 0x00);
        // The number of targets is 1 only while a card is listed, followed then by one four-byte
        // target entry.
        answer->push_back(listed_ ? 0x01 : 0x00);
        if (listed_)
            answer->insert(answer->end(), {0x01, 0x00, 0x00, 0x00});
        answer->push_back(0x00);  // SAM status
        return;
    case CMD_READ_REGISTER:
        if (args == 0 || args % 2 != 0)
            return;
        *answer = head;
        for (std::size_t i = 0; i < args; i += 2) {
            // Each address is two bytes, high first: 63 05 reads register 0x6305. Registers never
            // written read as 0.
            const auto it = registers_.find(static_cast<std::uint16_t>(arg[i] << 8 | arg[i + 1]));
            answer->push_back(it == registers_.end() ? 0x00 : it->second);
        }
        return;
    case CMD_WRITE_REGISTER:
        // A count not divisible by three is refused before any write, so a bad frame changes no
        // register.
        if (args == 0 || args % 3 != 0)
            return;
        for (std::size_t i = 0; i < args; i += 3)
            registers_[static_cast<std::uint16_t>(arg[i] << 8 | arg[i + 1])] = arg[i + 2];
        *answer = head;
        return;
    case CMD_SET_SERIAL_BAUD_RATE: {
        // baud_of_code gives a negative value for an unknown code, and that command gets the error
        // frame.
        const int baud = args == 1 ? baud_of_code(arg[0]) : -1;
        if (baud < 0)
            return;
        // The answer itself still goes out at the old rate; receive switches baud_ on the
        // following host ACK.
        pending_baud_ = baud;  // once the host has acknowledged the answer
        *answer = head;
        return;
    }
    case CMD_SET_PARAMETERS:
        if (args != 1)
            return;
        parameters_ = arg[0];
        *answer = head;
        return;
    case CMD_SAM_CONFIGURATION:
        // Only modes 1 to 4 are accepted, and only an accepted one ends low-battery mode.
        if (args < 1 || arg[0] < 0x01 || arg[0] > 0x04)
            return;
        low_battery_ = false;
        *answer = head;
        return;
    case CMD_POWER_DOWN:
        if (args < 1)
            return;
        *answer = head;
        answer->push_back(ST_OK);
        // asleep_ is set now, but the answer is already built and still goes out; only the next
        // host bytes need a 0x55 first.
        asleep_ = true;  // after this answer
        return;
    case CMD_RF_CONFIGURATION:
        if (args < 2)
            return;
        switch (arg[0]) {
        case RF_ITEM_FIELD:
            // Bit 0 of the value switches the field. Turning it off resets the card and drops the
            // listed target.
            field_on_ = (arg[1] & 0x01) != 0;
            if (!field_on_) {
                card_.reset();  // no field, no card state
                listed_ = false;
            }
            break;
        case RF_ITEM_MAX_RETRIES:
            // The retries item needs exactly three values. The third, arg[3], is the passive
            // activation count, where 0xFF means retry for ever.
            if (args != 4)
                return;
            passive_retries_ = arg[3];
            break;
        default:
            break;  // timings, analog settings: accepted, no effect here
        }
        *answer = head;
        return;
    case CMD_IN_LIST_PASSIVE_TARGET:
        list_passive_target(arg, args, answer);
        return;
    case CMD_IN_DATA_EXCHANGE:
        data_exchange(arg, args, answer);
        return;
    case CMD_IN_COMMUNICATE_THRU:
        communicate_thru(arg, args, answer);
        return;
    case CMD_IN_DESELECT:
    case CMD_IN_RELEASE:
        if (args != 1)
            return;
        *answer = head;
        // Target 0 means all targets and always succeeds. Target 1 succeeds only while listed.
        // Release also unlists, while Deselect keeps the target listed.
        if (arg[0] == 0x00 || (arg[0] == 0x01 && listed_)) {
            if (code == CMD_IN_RELEASE)
                listed_ = false;
            answer->push_back(ST_OK);
        } else {
            answer->push_back(ST_WRONG_CONTEXT);
        }
        return;
    default:
        return;  // unknown command: the error frame
    }
}

void VirtualPn532::list_passive_target(const std::uint8_t *arg, std::size_t args, Bytes *answer)
{
    // MaxTg must be 1 or 2 and a baud-rate byte must follow; otherwise the error frame.
    if (args < 2 || arg[0] < 1 || arg[0] > 2)
        return;
    field_on_ = true;  // the chip switches its field on for the activation
    // The old target is dropped first, so a search that finds nothing leaves none listed.
    listed_ = false;
    const Bytes head = {TFI_PN532, static_cast<std::uint8_t>(CMD_IN_LIST_PASSIVE_TARGET + 1)};
    // Only 106 kbps type A is modelled; REQA wakes idle cards only.
    const bool found = arg[1] == 0x00 && present_ && card_.request(mifare::REQUEST_IDLE) == RF_OK;
    if (!found) {
        // With endless retries a missing card means no answer at all. Otherwise NbTg 0 tells the
        // host nothing was found.
        if (passive_retries_ == 0xFF) {
            waiting_ = true;  // retries for ever: no answer until a card comes
            return;
        }
        *answer = head;
        answer->push_back(0x00);
        return;
    }
    std::uint8_t uid4[mifare::UID_SIZE];
    card_.anticollision(uid4);
    card_.select(uid4);
    listed_ = true;
    *answer = head;
    answer->push_back(0x01);  // NbTg
    answer->push_back(0x01);  // Tg
    // SENS_RES as the chip reports it, MSB first; a double-size UID sets bit 6.
    answer->push_back(0x00);
    // A 4K card reports 00 02 and others 00 04; a 7-byte UID makes the second byte 0x44 or 0x42.
    const std::uint8_t atqa = card_.type() == mifare::CardType::Classic4K ? 0x02 : 0x04;
    answer->push_back(static_cast<std::uint8_t>(uid_size_ == 7 ? atqa | 0x40 : atqa));
    answer->push_back(card_.sak());
    answer->push_back(static_cast<std::uint8_t>(uid_size_));
    // The UID reported is the configured one, which may differ from the UID the card model holds
    // internally.
    answer->insert(answer->end(), uid_, uid_ + uid_size_);
}

void VirtualPn532::data_exchange(const std::uint8_t *arg, std::size_t args, Bytes *answer)
{
    if (args < 1)
        return;
    *answer = {TFI_PN532, static_cast<std::uint8_t>(CMD_IN_DATA_EXCHANGE + 1)};
    // Only target 1 is known, and only while listed; anything else is a wrong-context status.
    if (arg[0] != 0x01 || !listed_) {
        answer->push_back(ST_WRONG_CONTEXT);
        return;
    }
    const std::uint8_t *d = arg + 1;
    const std::size_t size = args - 1;
    if (size == 0) {
        answer->push_back(ST_INVALID_PARAMETER);
        return;
    }
    // The command is counted before the activity check, so attempts on a silent card show up too.
    switch (d[0]) {
    case MF_AUTH_A:
    case MF_AUTH_B:
        ++counts_.mifare_auth;
        break;
    case MF_READ:
        ++counts_.mifare_read;
        break;
    case MF_WRITE:
        ++counts_.mifare_write;
        break;
    default:
        ++counts_.mifare_other;
        break;
    }
    if (!card_active()) {
        answer->push_back(ST_TIMEOUT);
        return;
    }
    if (d[0] == MF_AUTH_A || d[0] == MF_AUTH_B) {
        // 60|61, block, key (6), the UID's last four bytes.
        const std::uint8_t *expected = uid_ + uid_size_ - 4;
        rf_status st = RF_ERR_AUTH;
        if (size == 12 && std::memcmp(d + 8, expected, 4) == 0)
            st = card_.authenticate(d[1], d[0] == MF_AUTH_B ? mifare::KeyType::B : mifare::KeyType::A, d + 2);
        if (st != RF_OK) {
            card_idle();
            answer->push_back(ST_MIFARE_AUTH);
            return;
        }
        answer->push_back(ST_OK);
        return;
    }
    // Reads and writes of the wrong length skip these branches and reach the NAK at the end.
    if (d[0] == MF_READ && size == 2) {
        std::uint8_t block[mifare::BLOCK_SIZE];
        if (card_.read_block(d[1], block) != RF_OK) {
            card_idle();
            answer->push_back(ST_INVALID_FRAME);
            return;
        }
        answer->push_back(ST_OK);
        answer->insert(answer->end(), block, block + sizeof block);
        return;
    }
    if (d[0] == MF_WRITE && size == 2 + mifare::BLOCK_SIZE) {
        if (card_.write_block(d[1], d + 2) != RF_OK) {
            card_idle();
            answer->push_back(ST_INVALID_FRAME);
            return;
        }
        answer->push_back(ST_OK);
        return;
    }
    card_idle();  // anything else: the card NAKs
    answer->push_back(ST_INVALID_FRAME);
}

void VirtualPn532::communicate_thru(const std::uint8_t *d, std::size_t size, Bytes *answer)
{
    *answer = {TFI_PN532, static_cast<std::uint8_t>(CMD_IN_COMMUNICATE_THRU + 1)};
    // No target number is taken; the bytes go straight to the card.
    if (size == 0) {
        answer->push_back(ST_INVALID_PARAMETER);
        return;
    }
    if (!present_ || !field_on_) {
        answer->push_back(ST_TIMEOUT);
        return;
    }
    // HLTA halts only an Active card and unlists it. Either way the answer is a timeout, as a card
    // sends nothing after HLTA.
    if (size == 2 && d[0] == MF_HALT && d[1] == 0x00) {
        ++counts_.halts;
        if (card_.state() == mifare::CardState::Active) {
            card_.halt();
            listed_ = false;
        }
        answer->push_back(ST_TIMEOUT);  // a halted card does not answer
        return;
    }
    if (size == 1 && (d[0] == 0x26 || d[0] == 0x52)) {  // REQA, WUPA
        std::uint8_t atqa[2];
        // WUPA also wakes a halted card; REQA reaches only idle cards.
        if (card_.request(d[0] == 0x52 ? mifare::REQUEST_ALL : mifare::REQUEST_IDLE, atqa) != RF_OK) {
            answer->push_back(ST_TIMEOUT);
            return;
        }
        answer->push_back(ST_OK);
        answer->push_back(static_cast<std::uint8_t>(uid_size_ == 7 ? atqa[0] | 0x40 : atqa[0]));
        answer->push_back(atqa[1]);
        return;
    }
    // Anticollision and select are answered only for 4-byte UIDs; a longer UID falls to the final
    // timeout. The BCC is the XOR of the four bytes: 01 02 03 04 gives 04.
    if (size == 2 && d[0] == 0x93 && d[1] == 0x20 && uid_size_ == 4) {  // anticollision, cascade level 1
        std::uint8_t uid[mifare::UID_SIZE];
        if (card_.anticollision(uid) != RF_OK) {
            answer->push_back(ST_TIMEOUT);
            return;
        }
        answer->push_back(ST_OK);
        answer->insert(answer->end(), uid, uid + 4);
        answer->push_back(static_cast<std::uint8_t>(uid[0] ^ uid[1] ^ uid[2] ^ uid[3]));
        return;
    }
    // The seven bytes are 93 70, the four UID bytes and BCC; the card model checks what follows 93
    // 70, and a match lists the target.
    if (size == 7 && d[0] == 0x93 && d[1] == 0x70 && uid_size_ == 4) {  // select
        std::uint8_t sak = 0;
        if (card_.select(d + 2, &sak) != RF_OK) {
            answer->push_back(ST_TIMEOUT);
            return;
        }
        listed_ = true;
        answer->push_back(ST_OK);
        answer->push_back(sak);
        return;
    }
    // Nothing else a Mifare Classic answers unauthenticated (RATS included).
    if (card_.state() == mifare::CardState::Active)
        card_idle();
    answer->push_back(ST_TIMEOUT);
}

}  // namespace vpn532
