// Test-only reader library. Built once complete and once per missing entry
// point (REC_OMIT_<name>). It must not allocate inside the rf_ calls, since a
// test counts the heap allocations made across Vesk_RD's exports.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "RfReader.h"
#include "recorder_control.h"

#ifdef _WIN32
#define REC_EXPORT extern "C" __declspec(dllexport)
#else
#define REC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Names indexed by rf_entry; scripted steps are matched to calls by these names.
constexpr const char *kEntryNames[RF_ENTRY_COUNT] = RF_ENTRY_NAMES;

// Fixed capacities: 512 log lines of up to 159 characters each, and 64 script and serial steps.
// Further steps are dropped without notice.
constexpr int kMaxCalls = 512;
constexpr int kLineSize = 160;
constexpr int kMaxScript = 64;

// nth above zero names one call number, below zero a period, and zero means every call.
struct Step {
    char entry[32];
    int nth;
    int status;
};

struct SerialStep {
    int nth;
    unsigned int value;
};

// Every field is a fixed array inside one global, so recording and answering a call never touch
// the heap.
struct State {
    char log[kMaxCalls][kLineSize];
    int log_count;
    Step script[kMaxScript];
    int script_count;
    SerialStep serials[kMaxScript];
    int serial_count;
    int counts[RF_ENTRY_COUNT];
    unsigned char answer;
    unsigned char read_data[RF_TRANSFER_SIZE];
};

State g;

// Zeroes all state, then restores the defaults: answer byte 0x08 and read data 0, 1, 2 and so on.
void reset() {
    std::memset(&g, 0, sizeof g);
    g.answer = 0x08;
    for (int i = 0; i < RF_TRANSFER_SIZE; ++i) g.read_data[i] = static_cast<unsigned char>(i);
}

// A static object, so the defaults are in place before any rf_ call arrives.
struct Init {
    Init() { reset(); }
} g_init;

// The hammer test calls in from several threads at once: each call claims its
// line atomically, so the log never grows past its last line.
void log_call(const char *format, ...) {
    // fetch_add returns the old count, so each caller owns its slot. Past the end, the count is
    // pushed back to kMaxCalls and the call goes unlogged.
    const int slot = __atomic_fetch_add(&g.log_count, 1, __ATOMIC_RELAXED);
    if (slot >= kMaxCalls) {
        __atomic_store_n(&g.log_count, kMaxCalls, __ATOMIC_RELAXED);
        return;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(g.log[slot], kLineSize, format, args);
    va_end(args);
}

// out must have room for 2 * n + 1 characters.
void hex(const unsigned char *bytes, int n, char *out) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

// Counts the call and answers from the script: the first step that names
// this call number or a period that divides it, else a step for every call,
// else `fallback`.
int answer(rf_entry index, int fallback) {
    // add_fetch returns the new count, so the first call is n = 1. Steps are scanned in order, and
    // an exact or periodic match wins at once: nth = -3 answers calls 3, 6, 9 and so on. Only the
    // first nth = 0 step is kept, as the fallback.
    const int n = __atomic_add_fetch(&g.counts[index], 1, __ATOMIC_RELAXED);
    const char *name = kEntryNames[index];
    int every = fallback;
    bool have_every = false;
    for (int i = 0; i < g.script_count; ++i) {
        if (std::strcmp(g.script[i].entry, name) != 0) continue;
        if (g.script[i].nth == n) return g.script[i].status;
        if (g.script[i].nth < 0 && n % -g.script[i].nth == 0) return g.script[i].status;
        if (g.script[i].nth == 0 && !have_every) {
            every = g.script[i].status;
            have_every = true;
        }
    }
    return every;
}

// An exact call number wins, then the first nth = 0 step, then the fixed default value.
unsigned int serial_for(int n) {
    for (int i = 0; i < g.serial_count; ++i)
        if (g.serials[i].nth == n) return g.serials[i].value;
    for (int i = 0; i < g.serial_count; ++i)
        if (g.serials[i].nth == 0) return g.serials[i].value;
    return 0x12345678u;
}

}  // namespace

REC_EXPORT void rec_reset(void) { reset(); }

REC_EXPORT void rec_script(const char *entry, int nth, int status) {
    if (g.script_count >= kMaxScript) return;
    Step &s = g.script[g.script_count++];
    // Entry names longer than 31 characters are cut short and will not match.
    std::snprintf(s.entry, sizeof s.entry, "%s", entry);
    s.nth = nth;
    s.status = status;
}

REC_EXPORT void rec_serial(int nth, unsigned int value) {
    if (g.serial_count >= kMaxScript) return;
    g.serials[g.serial_count++] = {nth, value};
}

REC_EXPORT void rec_answer(unsigned char value) { g.answer = value; }

// Copies RF_TRANSFER_SIZE bytes, so the caller must supply at least that many.
REC_EXPORT void rec_read_data(const unsigned char *data20) { std::memcpy(g.read_data, data20, RF_TRANSFER_SIZE); }

REC_EXPORT int rec_count(void) {
    const int n = __atomic_load_n(&g.log_count, __ATOMIC_RELAXED);
    return n < kMaxCalls ? n : kMaxCalls;
}

// Any index outside the log gives an empty string.
REC_EXPORT const char *rec_call(int i) { return i >= 0 && i < g.log_count ? g.log[i] : ""; }

#ifndef REC_OMIT_rf_init
REC_EXPORT int RF_CALL rf_init(int port, int baud) noexcept {
    log_call("rf_init(%d,%d)", port, baud);
    return answer(RF_ENTRY_INIT, 7);
}
#endif

#ifndef REC_OMIT_rf_card
REC_EXPORT int RF_CALL rf_card(int handle, unsigned char mode, unsigned int *serial) noexcept {
    log_call("rf_card(%d,%u)", handle, mode);
    // Uses serial_for(0), so rf_card always gives the default serial and ignores any per-call
    // steps.
    if (serial != nullptr) *serial = serial_for(0);
    return answer(RF_ENTRY_CARD, 0);
}
#endif

#ifndef REC_OMIT_rf_load_key
REC_EXPORT int RF_CALL rf_load_key(int handle, unsigned char mode, int sector, const unsigned char *key) noexcept {
    // Only the key's address is logged, not its bytes.
    log_call("rf_load_key(%d,%u,%d,%p)", handle, mode, sector, static_cast<const void *>(key));
    return answer(RF_ENTRY_LOAD_KEY, 0);
}
#endif

#ifndef REC_OMIT_rf_authentication
REC_EXPORT int RF_CALL rf_authentication(int handle, unsigned char mode, int sector) noexcept {
    log_call("rf_authentication(%d,%u,%d)", handle, mode, sector);
    return answer(RF_ENTRY_AUTHENTICATION, 0);
}
#endif

#ifndef REC_OMIT_rf_read
REC_EXPORT int RF_CALL rf_read(int handle, unsigned char block, unsigned char *data) noexcept {
    char text[2 * RF_TRANSFER_SIZE + 1];
    // Logs the buffer as Vesk_RD passed it in, before it is overwritten below.
    hex(data, RF_TRANSFER_SIZE, text);
    log_call("rf_read(%d,%u,%s)", handle, block, text);
    const int status = answer(RF_ENTRY_READ, 0);
    // A failing reader may still scribble on the buffer; Vesk_RD must not
    // pass that on.
    std::memcpy(data, g.read_data, RF_TRANSFER_SIZE);
    return status;
}
#endif

#ifndef REC_OMIT_rf_write
REC_EXPORT int RF_CALL rf_write(int handle, unsigned char block, const unsigned char *data) noexcept {
    char text[2 * RF_TRANSFER_SIZE + 1];
    hex(data, RF_TRANSFER_SIZE, text);
    log_call("rf_write(%d,%u,%s)", handle, block, text);
    return answer(RF_ENTRY_WRITE, 0);
}
#endif

#ifndef REC_OMIT_rf_halt
REC_EXPORT int RF_CALL rf_halt(int handle) noexcept {
    log_call("rf_halt(%d)", handle);
    return answer(RF_ENTRY_HALT, 0);
}
#endif

#ifndef REC_OMIT_rf_exit
REC_EXPORT int RF_CALL rf_exit(int handle) noexcept {
    log_call("rf_exit(%d)", handle);
    return answer(RF_ENTRY_EXIT, 0);
}
#endif

#ifndef REC_OMIT_rf_beep
REC_EXPORT int RF_CALL rf_beep(int handle, int msec) noexcept {
    log_call("rf_beep(%d,%d)", handle, msec);
    return answer(RF_ENTRY_BEEP, 0);
}
#endif

#ifndef REC_OMIT_rf_anticoll
REC_EXPORT int RF_CALL rf_anticoll(int handle, unsigned char bcnt, unsigned int *serial) noexcept {
    // The log shows the serial that came in; the new one is chosen by this entry's call count,
    // which answer has just raised.
    log_call("rf_anticoll(%d,%u,0x%08X)", handle, bcnt, *serial);
    const int status = answer(RF_ENTRY_ANTICOLL, 0);
    *serial = serial_for(__atomic_load_n(&g.counts[RF_ENTRY_ANTICOLL], __ATOMIC_RELAXED));
    return status;
}
#endif

#ifndef REC_OMIT_rf_request
REC_EXPORT int RF_CALL rf_request(int handle, unsigned char mode, unsigned int *card_type) noexcept {
    log_call("rf_request(%d,%u)", handle, mode);
    *card_type = 0x0004;
    return answer(RF_ENTRY_REQUEST, 0);
}
#endif

#ifndef REC_OMIT_rf_select
REC_EXPORT int RF_CALL rf_select(int handle, unsigned int serial, unsigned char *answer_byte) noexcept {
    log_call("rf_select(%d,0x%08X)", handle, serial);
    *answer_byte = g.answer;
    return answer(RF_ENTRY_SELECT, 0);
}
#endif
