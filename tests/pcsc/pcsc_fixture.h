// The PC/SC stack for a test. On Linux the real one: pcscd (started here, or
// one already running) with the vpcd virtual reader, and our virtual card
// vesk-vcard on it; whatever the fixture starts it stops. Without pcscd the
// tests skip, except under CI=true, where a missing stack is a failure. On
// Windows the test winscard.dll (tests/pcsc/winscard) with the same virtual
// card inside, set through its controls and, for child processes, the
// environment variable VESK_WINSCARD; it is built with the tests, so a
// missing or foreign winscard.dll is always a failure.
// pcsc_fixture_common.cpp holds what both share, pcsc_fixture_posix.cpp and
// pcsc_fixture_win32.cpp the rest.
#ifndef VESK_TESTS_PCSC_FIXTURE_H
#define VESK_TESTS_PCSC_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/harness.h"

namespace pt {

// Name of the vpcd reader on port 35963, as pcscd lists it.
extern const char *const kVpcdReader;

// The virtual card in the field: on Linux the vesk-vcard program, stopped
// (SIGTERM) and reaped on destruction; on Windows the card inside the test
// winscard.dll, taken away on destruction.
class VirtualCard {
  public:
    VirtualCard() = default;
    ~VirtualCard();
    VirtualCard(const VirtualCard &) = delete;
    VirtualCard &operator=(const VirtualCard &) = delete;

    // Lays the card, with these extra vesk-vcard arguments; the report goes
    // to a file of its own. Returns false (with a message in *why) if it fails.
    bool start(const std::string &work_dir, const std::vector<std::string> &args, std::string *why);
    // Takes the card away (stops the program and waits for it); the report
    // is final afterwards.
    void stop();
    bool running();
    // Waits up to `ms` for the card to leave by itself (--disconnect-after).
    bool wait_exit(int ms);
    // Command counts from the report ("get_uid", "read_binary", ...).
    std::map<std::string, long> counts() const;
    long count(const std::string &name) const;

  private:
    // The vesk-vcard process; on Windows 1 while the card lies in the field.
    std::intptr_t pid_ = -1;
    std::string report_;
};

// There is one pcscd and one vpcd reader per machine, shared by every
// checkout: a test holds this lock (a flock on /tmp/vesk-pcsc.lock) from its
// SetUp to its TearDown, so test runs of different build trees, and
// benchmarks using this fixture, take turns.
void lock_stack();
void unlock_stack();

class PcscTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Lays a card on the reader and waits until pcscd sees it. extra: more
    // vesk-vcard arguments (--image, --4k, --disconnect-after ...).
    void insert_card(const std::vector<std::string> &extra = {});
    // Takes the card away and waits until pcscd sees it gone.
    void remove_card();
    // Stops the PC/SC service and starts it again, the card laid anew with
    // the arguments of the last insert_card: what unplugging the only reader
    // and plugging it back does on Windows (8 and later), or a restart of
    // pcscd. Returns "" or why that can't be done here.
    std::string restart_service();
    // Writes a card image into the work folder; returns its path.
    std::string write_image(const std::string &name, const std::vector<unsigned char> &image);

    // rf_init port of the vpcd reader (its index in the reader list).
    int reader_port() const { return port_; }
    const std::string &work_dir() const { return work_dir_; }

    VirtualCard card_;

  private:
    std::string work_dir_;
    int port_ = -1;
    std::vector<std::string> card_args_;
};

// pcscd started here with a reader configuration that names no reader.
class EmptyReaderListTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string work_dir_;
};

// Skips, or fails under CI=true, with `why`.
#define PT_UNAVAILABLE(why)                                               \
    do {                                                                  \
        if (::pt::stack_required()) {                                     \
            FAIL() << "PC/SC stack required here: " << (why);             \
        }                                                                 \
        GTEST_SKIP() << (why);                                            \
    } while (0)

bool in_ci();
// True where a missing stack fails a test: under CI=true, and on Windows,
// whose stack is built with the tests.
bool stack_required();

// Path of the PC/SC reader library, as this test program reaches it.
std::string reader_path();

// From now on every PC/SC context this process (and any child it starts)
// establishes fails as when the service is not running; false if that
// can't be arranged.
bool without_service();

// Why the stack can not be had ("" when it can): pcscd or the vpcd driver
// missing, or pcscd not running and this process unable to start it.
std::string stack_unavailable();

// Starts pcscd unless one is running. `config_dir` empty: the system's
// reader configuration; else that folder. Returns "" or why it failed.
std::string ensure_pcscd(const std::string &work_dir, const std::string &config_dir = "");
// Stops the pcscd this process started, if any.
void stop_pcscd();
bool pcscd_running();
bool pcscd_started_here();

// Index of `reader` in pcscd's reader list, -1 if absent.
int reader_index(const std::string &reader);
// Waits up to `ms` until the reader has (present) or lacks a card.
bool wait_card(const std::string &reader, bool present, int ms);

// This process's id, for names of its own.
long process_id();

// A fresh folder for one test's files, removed when the test passed.
std::string make_work_dir();
void remove_work_dir(const std::string &dir);

using vt::hex;
using vt::run;
using vt::RunResult;

}  // namespace pt

#endif
