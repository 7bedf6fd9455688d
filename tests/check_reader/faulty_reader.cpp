// A reader library that breaks the contract in one way, chosen at build time
// (FAULTY_<fault>), for the checker to catch. It forwards every call to the
// simulated reader, loaded from the path in FAULTY_INNER.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "RfReader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// Loads the library named by FAULTY_INNER once, on the first call, into a function-local static;
// later calls only look up the symbol. If the variable is unset or loading fails, every lookup
// returns null.
void *inner(const char *name) {
#ifdef _WIN32
    static HMODULE library = LoadLibraryExA(std::getenv("FAULTY_INNER"), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return library ? reinterpret_cast<void *>(GetProcAddress(library, name)) : nullptr;
#else
    static void *library = dlopen(std::getenv("FAULTY_INNER"), RTLD_NOW | RTLD_LOCAL);
    return library ? dlsym(library, name) : nullptr;
#endif
}

// Looks the symbol up again on every call and casts its address to the function-pointer type
// declared in RfReader.h.
template <typename Fn>
Fn real(const char *name) {
    return reinterpret_cast<Fn>(inner(name));
}

// Reverses the four bytes, e.g. 0x11223344 becomes 0x44332211. It is used only under
// FAULTY_SERIAL_ORDER, hence maybe_unused.
[[maybe_unused]] unsigned int swapped(unsigned int v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

#ifdef FAULTY_KEEPS_KEY_POINTER
// Keeps the caller's key pointer and its arguments rather than the key bytes, so the bytes are
// read only at the next rf_authentication.
const unsigned char *g_key;
unsigned char g_mode;
int g_sector;
#endif
#ifdef FAULTY_HANGS
// Counts rf_request calls over the library's whole lifetime, not per handle.
int g_requests;
#endif

}  // namespace

extern "C" {

// Calls with no fault configured go straight to the inner reader with their arguments unchanged.
int RF_CALL rf_init(int port, int baud) noexcept { return real<rf_init_fn>("rf_init")(port, baud); }
int RF_CALL rf_exit(int handle) noexcept { return real<rf_exit_fn>("rf_exit")(handle); }
int RF_CALL rf_beep(int handle, int msec) noexcept { return real<rf_beep_fn>("rf_beep")(handle, msec); }
int RF_CALL rf_halt(int handle) noexcept { return real<rf_halt_fn>("rf_halt")(handle); }
int RF_CALL rf_card(int handle, unsigned char mode, unsigned int *serial) noexcept {
    return real<rf_card_fn>("rf_card")(handle, mode, serial);
}

int RF_CALL rf_request(int handle, unsigned char mode, unsigned int *type) noexcept {
#ifdef FAULTY_HANGS
    // The second request never returns, as a reader waiting on a dead line.
    if (++g_requests == 2)
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
#endif
    return real<rf_request_fn>("rf_request")(handle, mode, type);
}

// The serial is reversed only after a successful call. rf_select reverses it back, so passing this
// serial on unchanged still selects the card, while comparing it with the card's real UID shows
// the bytes reversed.
int RF_CALL rf_anticoll(int handle, unsigned char bcnt, unsigned int *serial) noexcept {
    const int st = real<rf_anticoll_fn>("rf_anticoll")(handle, bcnt, serial);
#ifdef FAULTY_SERIAL_ORDER
    if (st == 0) *serial = swapped(*serial);
#endif
    return st;
}

int RF_CALL rf_select(int handle, unsigned int serial, unsigned char *answer) noexcept {
#ifdef FAULTY_SERIAL_ORDER
    serial = swapped(serial);
#endif
    return real<rf_select_fn>("rf_select")(handle, serial, answer);
}

// Under FAULTY_KEEPS_KEY_POINTER it reports success without calling the inner reader. A caller
// that reuses or frees its key buffer before authenticating therefore gets whatever lies there by
// then.
int RF_CALL rf_load_key(int handle, unsigned char mode, int sector, const unsigned char *key) noexcept {
#if defined(FAULTY_KEEPS_KEY_POINTER)
    (void)handle;
    g_key = key, g_mode = mode, g_sector = sector;
    return 0;
#elif defined(FAULTY_ANY_KEY)
    (void)key;
    // Ignores the caller's key and always loads six 0xFF bytes, so authentication succeeds
    // wherever that key opens the sector, whatever key was passed.
    static const unsigned char factory[RF_KEY_SIZE] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return real<rf_load_key_fn>("rf_load_key")(handle, mode, sector, factory);
#else
    return real<rf_load_key_fn>("rf_load_key")(handle, mode, sector, key);
#endif
}

int RF_CALL rf_authentication(int handle, unsigned char mode, int sector) noexcept {
#ifdef FAULTY_KEEPS_KEY_POINTER
    // Uses the mode and sector saved by the last rf_load_key, not this call's. A failed load
    // returns its status without authenticating.
    const int st = real<rf_load_key_fn>("rf_load_key")(handle, g_mode, g_sector, g_key);
    if (st != 0) return st;
#endif
    return real<rf_authentication_fn>("rf_authentication")(handle, mode, sector);
}

int RF_CALL rf_read(int handle, unsigned char block, unsigned char *data) noexcept {
    // Under FAULTY_READ_OVERRUN, a successful read also zeroes RF_TRANSFER_SIZE - RF_BLOCK_SIZE
    // bytes past the block the caller's buffer was meant to hold.
    const int st = real<rf_read_fn>("rf_read")(handle, block, data);
#ifdef FAULTY_READ_OVERRUN
    // As a reader that copies the card's whole answer, CRC and all.
    if (st == 0) std::memset(data + RF_BLOCK_SIZE, 0, RF_TRANSFER_SIZE - RF_BLOCK_SIZE);
#endif
    return st;
}

int RF_CALL rf_write(int handle, unsigned char block, const unsigned char *data) noexcept {
    return real<rf_write_fn>("rf_write")(handle, block, data);
}

}  // extern "C"
