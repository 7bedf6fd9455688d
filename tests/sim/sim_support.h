// Shared fixtures of the simulated-reader tests: the library loaded by its
// full path, its twelve entry points, card files in a scratch folder, and
// child processes.
#ifndef RFSIM_TESTS_SIM_SUPPORT_H
#define RFSIM_TESTS_SIM_SUPPORT_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "RfReader.h"
#include "mifare/card.h"
#include "support/harness.h"
#include "support/os.h"

namespace st {

using Bytes = std::vector<std::uint8_t>;
using Block = std::array<std::uint8_t, 16>;
using Key = std::array<std::uint8_t, 6>;

inline const Key kFactoryKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline const Key kKeyA = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
inline const Key kKeyB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
// UID of the in-memory card and of a card file created fresh.
inline const std::uint8_t kSimUid[4] = {0x12, 0x34, 0x56, 0x78};
inline constexpr unsigned int kSimSerial = 0x78563412u;

// The simulated reader's entry points. Loading it by full path first also
// makes Vesk_RD's load find this object (by its SONAME; on Windows as the
// loaded RfReader.dll).
using Rf = vt::RfTable;
const Rf &rf();

// A scratch folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

bool exists(const std::string &path);
Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &bytes);

// The stored image of a factory card with the simulator's UID.
Bytes factory_image(mifare::CardType type);
// A trailer with the given keys and per-group conditions (C1C2C3 packed).
Block trailer(const Key &a, std::array<std::uint8_t, 4> conditions, const Key &b);
Block filled(std::uint8_t value);
Block block_of(const Bytes &image, int block);

// What the concurrent writers put into a block in a round.
Block writer_content(std::uint8_t tag, int round, int block);

// Starts the helper program rfsim_child with one of its actions (see
// card_file_child.cpp) in a process of its own; it inherits the
// environment, RFSIM_CARD included.
vt::os::Process spawn(const std::vector<std::string> &action);
// The child's exit status, or vt::os::kKilled.
int wait_for(vt::os::Process child);
int run_in_child(const std::vector<std::string> &action);

// Sets (or, for null, removes) an environment variable.
void set_env(const char *name, const char *value);

}  // namespace st

#endif
