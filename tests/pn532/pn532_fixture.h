// A virtual PN532 for a test: vesk-vpn532 on a pseudo-terminal of its own,
// reached through a link in the test's work folder that RFPN532_DEVICE
// names. Nothing is shared between tests, so they run in parallel.
#ifndef VESK_TESTS_PN532_FIXTURE_H
#define VESK_TESTS_PN532_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/harness.h"

namespace pn {

using Bytes = std::vector<std::uint8_t>;

// The vesk-vpn532 program, stopped (SIGTERM) and reaped on destruction.
class VirtualPn532 {
  public:
    VirtualPn532() = default;
    ~VirtualPn532();
    VirtualPn532(const VirtualPn532 &) = delete;
    VirtualPn532 &operator=(const VirtualPn532 &) = delete;

    // Starts it with these extra arguments and waits until its terminal is
    // there; false with the reason in *why otherwise.
    bool start(const std::string &work_dir, const std::vector<std::string> &args, std::string *why);
    // Stops it and waits; the report, the log and a --save image are final.
    void stop();
    // The link to its terminal.
    const std::string &device() const { return link_; }
    // Counts from its report ("frames", "in_data_exchange", ...); -1 if absent.
    std::map<std::string, long> counts() const;
    long count(const std::string &name) const;
    // Waits up to `ms` for a count to reach `value` (the chip writes its
    // report after the host's last bytes arrived); returns the count then.
    long wait_count(const std::string &name, long value, int ms = 2000) const;
    // The frame log, one line per frame.
    std::string log() const;

  private:
    int pid_ = -1;
    std::string link_, report_, log_;
};

class Pn532Test : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the virtual PN532 and points RFPN532_DEVICE at it.
    void start_chip(const std::vector<std::string> &args = {});
    std::string write_image(const std::string &name, const Bytes &image);
    const std::string &work_dir() const { return work_dir_; }

    VirtualPn532 chip_;

  private:
    std::string work_dir_;
};

// Skips, or fails under CI=true, with `why`.
bool in_ci();
#define PN_UNAVAILABLE(why)                                               \
    do {                                                                  \
        if (::pn::in_ci()) {                                              \
            FAIL() << (why);                                              \
        }                                                                 \
        GTEST_SKIP() << (why);                                            \
    } while (0)

using vt::hex;
using vt::run;
using vt::RunResult;
Bytes read_file(const std::string &path);

// Full path of a program on PATH, "" when there is none.
std::string find_program(const std::string &name);

// Card images for the tests.
// A 1K or 4K card with UID `uid`: every data block b filled with a pattern
// of b; sector 2 keyed with key A A0A1A2A3A4A5; block 13 (sector 3, block 1)
// unreadable with key A (unless `hidden` is false); on a 4K also sector 35
// keyed with A0..A5.
Bytes patterned_image(bool four_k, const std::uint8_t uid[4], bool hidden = true);

}  // namespace pn

#endif
