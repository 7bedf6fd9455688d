/*
 * Implements the shared helpers of the simulated-reader tests as thin wrappers over vt and vt::os:
 * a table of the simulator's entry points built once, a scratch folder that deletes itself,
 * whole-file byte I/O, card images and single blocks for expectations, and child processes of the
 * rfsim_child helper. spawn puts the helper's built path before the action words, and run_in_child
 * waits for that child's exit status.
 */
#include "sim_support.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/harness.h"

namespace st {

// The function-local static loads the library and resolves its entry points on the first call
// only; every later call returns the same table.
const Rf &rf() {
    static const Rf entries = vt::rf_table(vt::os::built_path(RFSIM_LIBRARY));
    return entries;
}

TempDir::TempDir() : path_(vt::make_temp_dir("rfsim-test")) {}

// The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
// left behind silently.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool exists(const std::string &path) { return std::filesystem::exists(path); }

Bytes read_file(const std::string &path) {
    const std::string bytes = vt::os::read_file(path);
    return Bytes(bytes.begin(), bytes.end());
}

void write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open or short write leaves the stream failed, and the exception stops the test
    // before it uses a partial card file.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes factory_image(mifare::CardType type) {
    const mifare::Card card(type, kSimUid);
    Bytes image(card.image_size());
    card.export_image(image.data(), image.size());
    return image;
}

// Layout of the 16 bytes: key A in 0-5, the encoded access bits from byte 6, byte 9 set to 0x69,
// key B in 10-15.
Block trailer(const Key &a, std::array<std::uint8_t, 4> conditions, const Key &b) {
    Block t{};
    std::copy(a.begin(), a.end(), t.begin());
    mifare::encode_access_bits(conditions.data(), t.data() + 6);
    t[9] = 0x69;
    std::copy(b.begin(), b.end(), t.begin() + 10);
    return t;
}

Block filled(std::uint8_t value) {
    Block b;
    b.fill(value);
    return b;
}

// No bounds check: the image must hold (block + 1) * 16 bytes; block 6, for example, copies bytes
// 96-111.
Block block_of(const Bytes &image, int block) {
    Block b;
    std::copy(image.begin() + block * 16, image.begin() + block * 16 + 16, b.begin());
    return b;
}

// For example, tag 0xA0, round 6, block 9 gives A0 06 09 followed by thirteen A0 bytes; round and
// block keep only their low 8 bits.
Block writer_content(std::uint8_t tag, int round, int block) {
    Block data = filled(tag);
    data[1] = static_cast<std::uint8_t>(round);
    data[2] = static_cast<std::uint8_t>(block);
    return data;
}

vt::os::Process spawn(const std::vector<std::string> &action) {
    std::vector<std::string> argv = {vt::os::built_path(RFSIM_CHILD)};
    argv.insert(argv.end(), action.begin(), action.end());
    return vt::os::spawn(argv);
}

int wait_for(vt::os::Process child) { return vt::os::wait(child); }

int run_in_child(const std::vector<std::string> &action) { return wait_for(spawn(action)); }

void set_env(const char *name, const char *value) { vt::os::set_env(name, value); }

}  // namespace st
