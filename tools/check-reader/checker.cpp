/*
 * Runs a fixed sequence of checks against a reader library loaded at run time, calling its rf_
 * entry points directly and reporting pass, fail or skip for each. run_checks walks kCases in
 * order, asks unmet whether the Context state left by earlier cases allows each one, and hands the
 * case to a Worker so every reader call is made on one background thread under a time bound. The
 * cases share one Context: load fills library, entry-points fills api, init opens the handle,
 * detect records the card's serial and answer byte, and login-key-a sets the flag the read and
 * write cases need. Once a case overruns, every later case is skipped, and the Context and worker
 * thread are left alive because the stuck call may still touch them.
 */
#include "checker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "RfReader.h"
#include "loader.h"
#include "mifare/card.h"
#include "reader_file.h"

namespace vesk::check {

// Maps a result to its report word; a value outside the three enumerators falls through to "?".
const char *result_name(Result r) {
    switch (r) {
    case Result::Pass: return "pass";
    case Result::Fail: return "fail";
    case Result::Skip: return "skip";
    }
    return "?";
}

namespace {

// Context::read fills the part of its buffer past the 16 block bytes with this value and checks it
// is still there after rf_read.
constexpr std::uint8_t kGuard = 0x5A;  // bytes a reader must leave alone

// Each byte becomes two uppercase hex digits, joined by sep: {0x0A, 0xFF} gives "0A FF", or "0AFF"
// with sep "". An n of zero gives an empty string.
std::string hex(const std::uint8_t *p, std::size_t n, const char *sep = " ") {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += sep;
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Gives eight uppercase hex digits, zero-padded: 0x1234 gives "00001234".
std::string hex8(unsigned int v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// Holds the twelve entry points. Only entry_points fills them, and only once every symbol
// resolves; until then each stays null, and unmet keeps the cases that would call them from
// running.
struct Api {
    rf_init_fn init = nullptr;
    rf_card_fn card = nullptr;
    rf_load_key_fn load_key = nullptr;
    rf_authentication_fn authentication = nullptr;
    rf_read_fn read = nullptr;
    rf_write_fn write = nullptr;
    rf_halt_fn halt = nullptr;
    rf_exit_fn exit = nullptr;
    rf_beep_fn beep = nullptr;
    rf_anticoll_fn anticoll = nullptr;
    rf_request_fn request = nullptr;
    rf_select_fn select = nullptr;
};

// What the cases share. `calling` names the reader call in progress, so a
// hang can say where it is stuck.
struct Context {
    const Options &opt;
    // Atomic because the worker thread sets it before each reader call, while run_checks reads it
    // from the calling thread when a case times out.
    std::atomic<const char *> calling{""};
    // The load case sets this. Null means the library never loaded, which unmet reports for
    // Needs::Loaded.
    void *library = nullptr;
    Api api;
    // True only after entry_points has filled every member of api; Needs::Library and the levels
    // above it depend on it.
    bool resolved = false;
    // Holds the value rf_init returned. It is -1 until then, and after a failed init it keeps the
    // negative value rf_init gave.
    int handle = -1;
    // open tracks whether the current handle is live and is cleared by exit and reopen.
    // opened_once stays true after the first successful rf_init, so closed-handle and reopen can
    // still run once the reader is closed.
    bool open = false;
    bool opened_once = false;
    // The detect case fills card, serial and answer. Later cases compare against serial and derive
    // the card type from answer.
    bool card = false;
    unsigned int serial = 0;
    unsigned char answer = 0;
    // Set only by a successful login_key_a; Needs::Login cases require it.
    bool logged_in_a = false;

    explicit Context(const Options &o) : opt(o) {}

    // An answer byte of 0x18 from rf_select is taken as a 4K card, and any other value as 1K. The
    // sector-to-block mapping below follows from that choice.
    mifare::CardType type() const {
        return answer == 0x18 ? mifare::CardType::Classic4K : mifare::CardType::Classic1K;
    }
    // Both helpers resolve opt.sector. That is why write_test builds a second Context with its own
    // sector to address another one.
    int first_block() const { return mifare::first_block_of_sector(type(), opt.sector); }
    int trailer() const { return mifare::trailer_of_sector(type(), opt.sector); }

    // Request (all cards), anticollision and select, as Vesk_RD does before
    // every login. "" on success, else what failed.
    std::string detect(unsigned int *serial_out = nullptr, unsigned char *answer_out = nullptr) {
        // The results land in locals, so the caller's outputs are written only when all three
        // calls succeed.
        unsigned int type_out = 0, s = 0;
        unsigned char a = 0;
        // calling is updated before each call, so a timeout reports the last call entered.
        calling = "rf_request";
        int st = api.request(handle, RF_REQUEST_ALL, &type_out);
        if (st != 0) return "rf_request(handle, 1) returned " + std::to_string(st);
        calling = "rf_anticoll";
        st = api.anticoll(handle, 0, &s);
        if (st != 0) return "rf_anticoll returned " + std::to_string(st);
        calling = "rf_select";
        st = api.select(handle, s, &a);
        if (st != 0) return "rf_select returned " + std::to_string(st);
        if (serial_out) *serial_out = s;
        if (answer_out) *answer_out = a;
        return "";
    }

    // Detect, load the key and authenticate the checked sector.
    std::string login(unsigned char mode, const std::uint8_t key[6]) {
        std::string why = detect();
        if (!why.empty()) return why;
        // The reader receives a local copy of the key, never a pointer into the caller's array.
        std::uint8_t copy[RF_KEY_SIZE];
        std::memcpy(copy, key, RF_KEY_SIZE);
        calling = "rf_load_key";
        int st = api.load_key(handle, mode, opt.sector, copy);
        // Any nonzero status stops the login, and the message starts with the failing call's name.
        // wrong_key relies on that prefix to tell a refused key from a missing card.
        if (st != 0) return "rf_load_key returned " + std::to_string(st);
        calling = "rf_authentication";
        st = api.authentication(handle, mode, opt.sector);
        if (st != 0) return "rf_authentication returned " + std::to_string(st);
        return "";
    }

    // rf_read into a guarded buffer; "" when it read and kept to 16 bytes.
    std::string read(int block, std::uint8_t out[RF_BLOCK_SIZE]) {
        // The buffer is 64 bytes. The transfer area is zeroed, then everything from byte 16 to the
        // end is overwritten with kGuard, so any byte rf_read writes beyond the block shows up as
        // a changed guard.
        std::uint8_t buf[64];
        std::memset(buf, 0, RF_TRANSFER_SIZE);
        std::memset(buf + RF_BLOCK_SIZE, kGuard, sizeof buf - RF_BLOCK_SIZE);
        calling = "rf_read";
        const int st = api.read(handle, static_cast<unsigned char>(block), buf);
        if (st != 0) return "rf_read(block " + std::to_string(block) + ") returned " + std::to_string(st);
        // The scan runs to the end of the 64-byte buffer, not just the transfer size, so writes
        // further out are caught too.
        for (std::size_t i = RF_BLOCK_SIZE; i < sizeof buf; ++i) {
            if (buf[i] != kGuard) {
                return "rf_read(block " + std::to_string(block) + ") wrote past the 16 block bytes: byte " +
                       std::to_string(i) + " of the buffer changed (bytes 16-19 now " +
                       hex(buf + RF_BLOCK_SIZE, RF_TRANSFER_SIZE - RF_BLOCK_SIZE) + ")";
            }
        }
        // Only the 16 block bytes reach the caller.
        std::memcpy(out, buf, RF_BLOCK_SIZE);
        return "";
    }

    // Writes one block from a zero-padded copy of data. It fails if rf_write returns nonzero or
    // alters the buffer it was given; before keeps the bytes to compare against.
    std::string write(int block, const std::uint8_t data[RF_BLOCK_SIZE]) {
        std::uint8_t buf[RF_TRANSFER_SIZE] = {};
        std::memcpy(buf, data, RF_BLOCK_SIZE);
        std::uint8_t before[RF_TRANSFER_SIZE];
        std::memcpy(before, buf, sizeof buf);
        calling = "rf_write";
        const int st = api.write(handle, static_cast<unsigned char>(block), buf);
        if (st != 0) return "rf_write(block " + std::to_string(block) + ") returned " + std::to_string(st);
        if (std::memcmp(before, buf, sizeof buf) != 0) return "rf_write changed the caller's data buffer";
        return "";
    }
};

// Holds a case's verdict and the text shown with it; the three helpers below each build one kind.
struct Outcome {
    Result result;
    std::string detail;
};
Outcome pass(std::string d) { return {Result::Pass, std::move(d)}; }
Outcome fail(std::string d) { return {Result::Fail, std::move(d)}; }
Outcome skip(std::string d) { return {Result::Skip, std::move(d)}; }

// These are the preconditions a case can declare, from none up to a key A login. unmet turns each
// one into the reason the case is skipped.
enum class Needs { Nothing, Loaded, Library, Open, Card, Login };

// One entry of kCases. run receives the shared Context and returns the case's outcome.
struct Case {
    const char *name;
    Needs needs;
    // A behaviour beyond what Vesk_RD relies on, which some readers
    // legitimately lack: a failure is reported as a skip with this reason.
    const char *may_differ;
    Outcome (*run)(Context &);
};

// Symbol names are indexed by the RF_ENTRY_* constants, so found[i] in entry_points lines up with
// the matching Api member.
const char *const kEntryNames[RF_ENTRY_COUNT] = RF_ENTRY_NAMES;

// --- The cases, in the order they run.

Outcome file_name(Context &c) {
    // reader_file::problem returns an empty string when the file agrees with what Vesk_RD loads;
    // any text it returns is the failure.
    const std::string problem = reader_file::problem(c.opt.path);
    if (!problem.empty()) return fail(problem);
    return pass(std::string("Vesk_RD's load of \"") + reader_file::kExpectedName + "\" matches this file");
}

Outcome load(Context &c) {
    std::string error;
    c.calling = "loading the library";
    // On failure library stays null, so entry-points and every case after it that needs the
    // library are skipped.
    c.library = load_library(c.opt.path, &error);
    if (!c.library) return fail("cannot load " + c.opt.path + ": " + error);
    return pass("loaded " + c.opt.path);
}

Outcome entry_points(Context &c) {
    void *found[RF_ENTRY_COUNT];
    std::string missing;
    // Every name is looked up before giving up, so the failure lists all missing symbols,
    // comma-separated.
    for (int i = 0; i < RF_ENTRY_COUNT; ++i) {
        found[i] = find_symbol(c.library, kEntryNames[i]);
        if (!found[i]) missing += std::string(missing.empty() ? "" : ", ") + kEntryNames[i];
    }
    if (!missing.empty())
        return fail("missing: " + missing + " (Vesk_RD refuses a library without all twelve, rf_card included)");
    Api &a = c.api;
    // The casts happen only after every symbol has resolved, so api is either complete or left
    // entirely null.
    a.init = reinterpret_cast<rf_init_fn>(found[RF_ENTRY_INIT]);
    a.card = reinterpret_cast<rf_card_fn>(found[RF_ENTRY_CARD]);
    a.load_key = reinterpret_cast<rf_load_key_fn>(found[RF_ENTRY_LOAD_KEY]);
    a.authentication = reinterpret_cast<rf_authentication_fn>(found[RF_ENTRY_AUTHENTICATION]);
    a.read = reinterpret_cast<rf_read_fn>(found[RF_ENTRY_READ]);
    a.write = reinterpret_cast<rf_write_fn>(found[RF_ENTRY_WRITE]);
    a.halt = reinterpret_cast<rf_halt_fn>(found[RF_ENTRY_HALT]);
    a.exit = reinterpret_cast<rf_exit_fn>(found[RF_ENTRY_EXIT]);
    a.beep = reinterpret_cast<rf_beep_fn>(found[RF_ENTRY_BEEP]);
    a.anticoll = reinterpret_cast<rf_anticoll_fn>(found[RF_ENTRY_ANTICOLL]);
    a.request = reinterpret_cast<rf_request_fn>(found[RF_ENTRY_REQUEST]);
    a.select = reinterpret_cast<rf_select_fn>(found[RF_ENTRY_SELECT]);
    c.resolved = true;
    return pass("all twelve rf_ entry points resolve");
}

Outcome init(Context &c) {
    c.calling = "rf_init";
    // A negative handle is stored, but open stays false, so every case needing Needs::Open or
    // above is skipped.
    c.handle = c.api.init(c.opt.port, c.opt.baud);
    if (c.handle < 0)
        return fail("rf_init(" + std::to_string(c.opt.port) + ", " + std::to_string(c.opt.baud) + ") returned " +
                    std::to_string(c.handle) + ": the reader did not open");
    c.open = true;
    c.opened_once = true;
    return pass("rf_init(" + std::to_string(c.opt.port) + ", " + std::to_string(c.opt.baud) + ") gave handle " +
                std::to_string(c.handle));
}

Outcome beep(Context &c) {
    c.calling = "rf_beep";
    // The status is reported but never causes a failure.
    const int st = c.api.beep(c.handle, RF_BEEP_MSEC);
    return pass("rf_beep(handle, 10) returned " + std::to_string(st) + " (Vesk_RD ignores it)");
}

Outcome bad_handle(Context &c) {
    // A failed connect leaves a negative handle that Vesk_RD still passes on.
    const int bogus = c.handle == -1 ? -2 : -1;
    c.calling = "rf_beep";
    (void)c.api.beep(bogus, RF_BEEP_MSEC);
    unsigned int type = 0;
    c.calling = "rf_request";
    const int st = c.api.request(bogus, RF_REQUEST_ALL, &type);
    // Any nonzero status counts as a refusal.
    if (st == 0) return fail("rf_request accepted the handle " + std::to_string(bogus) + ", which rf_init never gave");
    return pass("a handle rf_init never gave (" + std::to_string(bogus) + ") is refused with status " +
                std::to_string(st));
}

Outcome detect(Context &c) {
    unsigned int serial = 0xA5A5A5A5u;
    unsigned char answer = 0xA5;
    const std::string why = c.detect(&serial, &answer);
    if (!why.empty()) return fail(why + ": is a card on the reader?");
    c.card = true;
    c.serial = serial;
    c.answer = answer;
    // The UID bytes are taken least significant first, so a serial of 0x44332211 prints as UID
    // 11223344.
    const std::uint8_t uid[4] = {static_cast<std::uint8_t>(serial), static_cast<std::uint8_t>(serial >> 8),
                                 static_cast<std::uint8_t>(serial >> 16), static_cast<std::uint8_t>(serial >> 24)};
    return pass("serial value 0x" + hex8(serial) + " (UID " + hex(uid, 4, "") + "), answer byte " +
                hex(&answer, 1));
}

Outcome login_key_a(Context &c) {
    // Detection is done by hand rather than through login, so the key buffer stays under this
    // case's control after rf_load_key.
    std::string why = c.detect();
    if (!why.empty()) return fail(why);
    // The key is the host's buffer: a reader must copy it, not keep the pointer.
    std::uint8_t key[RF_KEY_SIZE];
    std::memcpy(key, c.opt.key, RF_KEY_SIZE);
    c.calling = "rf_load_key";
    int st = c.api.load_key(c.handle, RF_KEY_A, c.opt.sector, key);
    if (st != 0) return fail("rf_load_key(handle, 0, " + std::to_string(c.opt.sector) + ") returned " + std::to_string(st));
    // The buffer is cleared after rf_load_key and one byte is set. A reader that kept the pointer
    // would then authenticate with these bytes instead of --key.
    std::memset(key, 0x00, sizeof key);
    key[0] = 0x5A;
    c.calling = "rf_authentication";
    st = c.api.authentication(c.handle, RF_KEY_A, c.opt.sector);
    if (st != 0) {
        // Tell a kept pointer from a wrong key: the same login with the
        // buffer left intact.
        if (c.login(RF_KEY_A, c.opt.key).empty())
            return fail("rf_load_key kept the caller's key pointer: after the caller reused its buffer, "
                        "rf_authentication returned " + std::to_string(st));
        return fail("rf_authentication(handle, 0, " + std::to_string(c.opt.sector) + ") returned " +
                    std::to_string(st) + ": is --key this sector's key A?");
    }
    c.logged_in_a = true;
    return pass("key A " + hex(c.opt.key, 6, "") + " loaded and accepted for sector " + std::to_string(c.opt.sector));
}

Outcome read_block(Context &c) {
    // Reads the sector's first block twice. A reader that returns stale or partial data would make
    // the two copies differ.
    const int block = c.first_block();
    std::uint8_t data[RF_BLOCK_SIZE], again[RF_BLOCK_SIZE];
    std::string why = c.read(block, data);
    if (!why.empty()) return fail(why);
    why = c.read(block, again);
    if (!why.empty()) return fail("second read: " + why);
    if (std::memcmp(data, again, sizeof data) != 0)
        return fail("two reads of block " + std::to_string(block) + " differ: " + hex(data, 16) + " / " + hex(again, 16));
    return pass("block " + std::to_string(block) + ": " + hex(data, 16) + "; bytes 16-19 of the buffer untouched");
}

Outcome serial_order(Context &c) {
    // Only sector 0 holds block 0, and the login from login_key_a covers only opt.sector.
    if (c.opt.sector != 0) return skip("block 0 (the UID) is in sector 0; checking sector " + std::to_string(c.opt.sector));
    std::uint8_t block0[RF_BLOCK_SIZE];
    const std::string why = c.read(0, block0);
    if (!why.empty()) return fail(why);
    // The expected UID is the serial value's bytes, least significant first. For example,
    // 0x44332211 expects block 0 to start 11 22 33 44.
    const std::uint8_t want[4] = {static_cast<std::uint8_t>(c.serial), static_cast<std::uint8_t>(c.serial >> 8),
                                  static_cast<std::uint8_t>(c.serial >> 16), static_cast<std::uint8_t>(c.serial >> 24)};
    if (std::memcmp(block0, want, 4) == 0)
        return pass("the serial value's least significant byte is the UID's first (block 0 starts " + hex(block0, 4) + ")");
    // A byte-reversed match gets its own message, naming the byte order rf_anticoll should use.
    const std::uint8_t reversed[4] = {want[3], want[2], want[1], want[0]};
    if (std::memcmp(block0, reversed, 4) == 0)
        return fail("serial value 0x" + hex8(c.serial) + " has the UID bytes in the wrong order: block 0 starts " +
                    hex(block0, 4) + ", so rf_anticoll must give uid[0] | uid[1] << 8 | uid[2] << 16 | uid[3] << 24");
    return fail("serial value 0x" + hex8(c.serial) + " is not the UID: block 0 starts " + hex(block0, 4));
}

Outcome login_key_b(Context &c) {
    // The same --key bytes are tried as key B.
    const std::string why = c.login(RF_KEY_B, c.opt.key);
    if (why.empty()) return pass("key B " + hex(c.opt.key, 6, "") + " accepted for sector " + std::to_string(c.opt.sector));
    // A card refuses key B as a key where its access bits let key A read it
    // (a factory card does): find out with key A before blaming the reader.
    std::uint8_t trailer[RF_BLOCK_SIZE];
    // The access bits can be checked only if key A logs in and the trailer reads. Otherwise the
    // key B failure stands.
    if (c.login(RF_KEY_A, c.opt.key).empty() && c.read(c.trailer(), trailer).empty()) {
        std::uint8_t condition[4];
        // The trailer bytes from offset 6 are decoded into four conditions, and condition[3] is
        // passed to key_b_readable. Only a true answer turns the failure into a skip.
        if (mifare::decode_access_bits(trailer + 6, condition) && mifare::key_b_readable(condition[3]))
            return skip("key B is readable under sector " + std::to_string(c.opt.sector) +
                        "'s access bits, so the card refuses it as a key (" + why + ")");
    }
    return fail(why + ": is --key also this sector's key B?");
}

Outcome wrong_key(Context &c) {
    std::uint8_t wrong[RF_KEY_SIZE];
    // XOR with 0x5A changes every byte, so the wrong key never equals --key. The default FF FF FF
    // FF FF FF becomes A5 A5 A5 A5 A5 A5.
    for (int i = 0; i < RF_KEY_SIZE; ++i) wrong[i] = static_cast<std::uint8_t>(c.opt.key[i] ^ 0x5A);
    const std::string why = c.login(RF_KEY_A, wrong);
    if (why.empty()) return fail("key A " + hex(wrong, 6, "") + " (not --key) was accepted for sector " + std::to_string(c.opt.sector));
    // A refusal must come from rf_load_key or rf_authentication. A message starting with
    // rf_request, rf_anticoll or rf_select means the card was never reached.
    if (why.rfind("rf_authentication", 0) != 0 && why.rfind("rf_load_key", 0) != 0)
        return fail("the card was not found for the login: " + why);
    return pass("a wrong key is refused: " + why);
}

Outcome login_after_wrong_key(Context &c) {
    // A real card goes idle after a refused key; the next detect must find it.
    const std::string why = c.login(RF_KEY_A, c.opt.key);
    if (!why.empty()) return fail("after a wrong key: " + why);
    std::uint8_t data[RF_BLOCK_SIZE];
    const std::string read = c.read(c.first_block(), data);
    if (!read.empty()) return fail("after a wrong key and a good login: " + read);
    return pass("detect, login and read work again after a refused key");
}

Outcome write_test(Context &c) {
    if (c.opt.write_sector < 0) return skip("no --write-test SECTOR given: blocks are written only with it");
    // In sector 0 the first block is skipped because block 0 holds the UID; the test uses the next
    // block.
    const int block = mifare::first_block_of_sector(c.type(), c.opt.write_sector) + (c.opt.write_sector == 0 ? 1 : 0);
    // A separate Context aimed at write_sector shares the reader's api, handle and answer byte.
    // Its login and reads address that sector without changing c.opt.
    Options o = c.opt;
    o.sector = c.opt.write_sector;
    Context w(o);
    w.api = c.api;
    w.handle = c.handle;
    w.answer = c.answer;
    std::string why = w.login(RF_KEY_A, c.opt.key);
    // run_checks reads c.calling for its timeout message, so w's last call is copied over once the
    // login returns.
    c.calling = w.calling.load();
    if (!why.empty()) return fail("login to sector " + std::to_string(o.sector) + ": " + why);
    std::uint8_t original[RF_BLOCK_SIZE], pattern[RF_BLOCK_SIZE], back[RF_BLOCK_SIZE];
    why = w.read(block, original);
    if (!why.empty()) return fail(why);
    // XOR with 0xA5 + i (0xA5 to 0xB4) makes every pattern byte differ from the original. For
    // example, an original 00 at byte 0 is written as A5.
    for (int i = 0; i < RF_BLOCK_SIZE; ++i) pattern[i] = static_cast<std::uint8_t>(original[i] ^ (0xA5 + i));
    std::string problem = w.write(block, pattern);
    if (problem.empty()) problem = w.read(block, back);
    if (problem.empty() && std::memcmp(back, pattern, sizeof back) != 0)
        problem = "block " + std::to_string(block) + " reads back " + hex(back, 16) + " after writing " + hex(pattern, 16);
    // Put back what was there, whatever happened above.
    std::string restore = w.write(block, original);
    // The restore runs even when the write or the read-back failed. Its own failure is appended,
    // with the original bytes, to whatever problem was already found.
    if (restore.empty()) restore = w.read(block, back);
    if (restore.empty() && std::memcmp(back, original, sizeof back) != 0)
        restore = "reads back " + hex(back, 16);
    if (!restore.empty())
        problem += std::string(problem.empty() ? "" : "; ") + "RESTORING block " + std::to_string(block) + " to " +
                   hex(original, 16) + " failed: " + restore;
    if (!problem.empty()) return fail(problem);
    return pass("block " + std::to_string(block) + " written, read back, and restored to " + hex(original, 16));
}

Outcome halt(Context &c) {
    // The card is selected first, so rf_halt has a selected card to put to sleep.
    const std::string why = c.detect();
    if (!why.empty()) return fail(why);
    c.calling = "rf_halt";
    const int st = c.api.halt(c.handle);
    if (st != 0) return fail("rf_halt returned " + std::to_string(st));
    return pass("rf_halt after a select returned 0");
}

Outcome idle_request_after_halt(Context &c) {
    unsigned int type = 0;
    c.calling = "rf_request";
    // Status 0 means the idle request found the card that halt just put to sleep. This case's
    // may_differ text turns that failure into a skip.
    const int st = c.api.request(c.handle, RF_REQUEST_IDLE, &type);
    if (st == 0) return fail("rf_request(handle, 0) found the halted card");
    return pass("a request for idle cards leaves the halted card asleep (status " + std::to_string(st) + ")");
}

Outcome request_after_halt(Context &c) {
    unsigned int serial = 0;
    // Goes through detect, which requests all cards, and requires the same serial the detect case
    // recorded.
    const std::string why = c.detect(&serial);
    if (!why.empty()) return fail("after rf_halt: " + why);
    if (serial != c.serial) return fail("after rf_halt the serial value is 0x" + hex8(serial) + ", before 0x" + hex8(c.serial));
    return pass("a request for all cards finds the halted card again (serial 0x" + hex8(serial) + ")");
}

Outcome exit_reader(Context &c) {
    c.calling = "rf_exit";
    // open is cleared whatever rf_exit returns, so run_checks will not call rf_exit again at the
    // end.
    const int st = c.api.exit(c.handle);
    c.open = false;
    return pass("rf_exit returned " + std::to_string(st) + " (Vesk_RD ignores it)");
}

Outcome closed_handle(Context &c) {
    // Tests opened_once rather than open, because exit has just cleared open.
    if (!c.opened_once) return skip("the reader never opened");
    unsigned int type = 0;
    c.calling = "rf_request";
    // c.handle still holds the value rf_exit closed.
    const int st = c.api.request(c.handle, RF_REQUEST_ALL, &type);
    if (st == 0) return fail("rf_request accepted handle " + std::to_string(c.handle) + " after rf_exit closed it");
    return pass("the closed handle is refused with status " + std::to_string(st));
}

Outcome reopen(Context &c) {
    if (!c.opened_once) return skip("the reader never opened");
    // Vesk_RD's connect, close, connect.
    c.calling = "rf_init";
    const int h = c.api.init(c.opt.port, c.opt.baud);
    if (h < 0) return fail("rf_init after rf_exit returned " + std::to_string(h));
    c.handle = h;
    c.open = true;
    // The card is looked for again only where it was found the first time.
    const std::string why = c.card ? c.detect() : "";
    c.calling = "rf_exit";
    // The new handle is closed before returning even when detect failed, and the status of that
    // close is ignored.
    c.api.exit(h);
    c.open = false;
    if (!why.empty()) return fail("reopened, then: " + why);
    return pass("opened again as handle " + std::to_string(h) + (c.card ? ", found the card, closed" : ", closed"));
}

// Order matters, because each case relies on Context state left by earlier ones. For example, halt
// runs before the two after-halt requests, and exit before closed-handle and reopen. Only
// idle-request-after-halt carries a may_differ reason.
const Case kCases[] = {
    {"file-name", Needs::Nothing, nullptr, file_name},
    {"load", Needs::Nothing, nullptr, load},
    {"entry-points", Needs::Loaded, nullptr, entry_points},
    {"init", Needs::Library, nullptr, init},
    {"beep", Needs::Open, nullptr, beep},
    {"bad-handle", Needs::Open, nullptr, bad_handle},
    {"detect", Needs::Open, nullptr, detect},
    {"login-key-a", Needs::Card, nullptr, login_key_a},
    {"read-block", Needs::Login, nullptr, read_block},
    {"serial-order", Needs::Login, nullptr, serial_order},
    {"login-key-b", Needs::Card, nullptr, login_key_b},
    {"wrong-key", Needs::Card, nullptr, wrong_key},
    {"login-after-wrong-key", Needs::Card, nullptr, login_after_wrong_key},
    {"write-test", Needs::Login, nullptr, write_test},
    {"halt", Needs::Card, nullptr, halt},
    {"idle-request-after-halt", Needs::Card,
     "a reader without a halt command of its own (PC/SC ends its card session instead) finds the card again",
     idle_request_after_halt},
    {"request-after-halt", Needs::Card, nullptr, request_after_halt},
    {"exit", Needs::Open, nullptr, exit_reader},
    {"closed-handle", Needs::Library, nullptr, closed_handle},
    {"reopen", Needs::Library, nullptr, reopen},
};

// Why a case can't run, or "" when it can.
std::string unmet(const Context &c, Needs needs) {
    // Each level first checks the state the level before it sets, so the reason names the earliest
    // missing step. A Login case with no card says "no card was found", not that the login failed.
    switch (needs) {
    case Needs::Nothing: return "";
    case Needs::Loaded: return c.library ? "" : "the library did not load";
    case Needs::Library: return c.resolved ? "" : "the library did not load with all twelve entry points";
    case Needs::Open: return !c.resolved ? "the library did not load with all twelve entry points" : c.open ? "" : "the reader did not open";
    case Needs::Card: return !c.open ? "the reader did not open" : c.card ? "" : "no card was found";
    case Needs::Login: return !c.card ? "no card was found" : c.logged_in_a ? "" : "the key A login failed";
    }
    return "";
}

// Runs the cases on one thread of their own, so that every reader call
// comes from the same thread and a stuck call can be timed out.
class Worker {
  public:
    // thread_ is declared last, so the mutex, condition variable and flags are constructed before
    // the thread starts loop.
    explicit Worker(Context &c) : c_(c), thread_([this] { loop(); }) {}
    // Joining returns only once loop is idle; after a hang run_checks detaches instead of
    // destroying the worker.
    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void detach() { thread_.detach(); }

    // False when the case did not finish in time.
    bool run(const Case &k, Outcome *out, double seconds) {
        std::unique_lock<std::mutex> lock(m_);
        // Posts the job and waits on the same condition variable loop signals. wait_for releases
        // the lock while waiting so the worker can take it.
        job_ = &k;
        done_ = false;
        cv_.notify_all();
        // On timeout outcome_ is not read, since the worker may still be inside the case.
        const bool finished = cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; });
        if (finished) *out = outcome_;
        return finished;
    }

  private:
    void loop() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            // Sleeps until a job is posted or the destructor sets stop_; stop_ wins if both are
            // set.
            cv_.wait(lock, [this] { return stop_ || job_; });
            if (stop_) return;
            const Case *k = job_;
            job_ = nullptr;
            // The lock is dropped while the case runs, so run's wait_for can time out and the
            // destructor can set stop_.
            lock.unlock();
            Outcome o = k->run(c_);
            lock.lock();
            outcome_ = std::move(o);
            done_ = true;
            cv_.notify_all();
        }
    }

    Context &c_;
    std::mutex m_;
    std::condition_variable cv_;
    // job_ and done_ hand over one case at a time. run sets job_ and clears done_; loop clears
    // job_ when it takes the case, then stores outcome_ and sets done_ when it finishes.
    const Case *job_ = nullptr;
    Outcome outcome_{Result::Skip, ""};
    bool done_ = false, stop_ = false;
    std::thread thread_;
};

}  // namespace

std::vector<CaseResult> run_checks(const Options &options, const std::function<void(const CaseResult &)> &report,
                                   bool *hung) {
    *hung = false;
    auto *c = new Context(options);  // outlives a stuck worker
    // The worker is heap-allocated for the same reason as the Context: after a hang it is neither
    // deleted nor joined.
    auto *worker = new Worker(*c);
    std::vector<CaseResult> results;
    for (const Case &k : kCases) {
        CaseResult r;
        r.name = k.name;
        // After a hang every remaining case is skipped without being handed to the worker, which
        // is still busy.
        const std::string why_not = *hung ? "an earlier case is stuck in the reader" : unmet(*c, k.needs);
        if (!why_not.empty()) {
            r.result = Result::Skip;
            r.detail = why_not;
        } else {
            // Cleared so that a timeout in a case making no reader call does not report an earlier
            // case's location.
            c->calling = "";
            Outcome o;
            if (!worker->run(k, &o, options.timeout_seconds)) {
                *hung = true;
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%g", options.timeout_seconds);
                o = fail(std::string("no answer within ") + seconds + " s: stuck in " + c->calling.load());
            }
            r.result = o.result;
            r.detail = o.detail;
            // A case with a may_differ reason never reports Fail; the failure becomes a skip
            // carrying both texts.
            if (o.result == Result::Fail && k.may_differ) {
                r.result = Result::Skip;
                r.detail = o.detail + "; allowed: " + k.may_differ;
            }
        }
        results.push_back(r);
        report(r);
    }
    if (*hung) {
        worker->detach();  // the process must end: the reader holds the thread
        return results;
    }
    // Closes the reader if the handle is still marked open.
    if (c->open) c->api.exit(c->handle);
    delete worker;
    delete c;
    return results;
}

}  // namespace vesk::check
