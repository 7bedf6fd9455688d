/*
 * Provides the helpers and fixture behind the PN532 tests: CI detection, file reading, PATH lookup
 * and patterned MIFARE Classic card images. VirtualPn532 starts the vesk-vpn532 process with its
 * link, report and log inside a work folder, waits until it is up, and reads the counters from its
 * report. Pn532Test gives each test a fresh folder named after the test and the process.
 * start_chip launches the chip there and points RFPN532_DEVICE at it. TearDown stops the chip
 * before deleting the folder, and keeps the folder when the test failed or was skipped.
 */
#include "pn532_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "mifare/card.h"
#include "support/os.h"

namespace fs = std::filesystem;

namespace pn {

namespace {

// Reads the whole file into a string. A missing file gives an empty string.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Only the exact values "true" and "1" count; an unset CI or any other value gives false.
bool in_ci()
{
    const char *ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

Bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tries each PATH folder in order and returns the first executable match. An unset PATH falls back
// to /usr/bin and /bin. An empty entry yields "/name", not the current folder.
std::string find_program(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Starts from the image the Card exports, then changes data blocks, keys and access bits in place
// at 16 bytes per block.
Bytes patterned_image(bool four_k, const std::uint8_t uid[4], bool hidden)
{
    const mifare::CardType type = four_k ? mifare::CardType::Classic4K : mifare::CardType::Classic1K;
    mifare::Card card(type, uid);
    Bytes image(card.image_size());
    card.export_image(image.data(), image.size());
    // Block 0 is left as exported. Byte i of each other non-trailer block b becomes b*7+i, so
    // block 4 holds 28 through 43.
    for (int b = 1; b < mifare::block_count(type); ++b)
        if (!mifare::is_trailer(type, b))
            for (int i = 0; i < 16; ++i) image[b * 16 + i] = static_cast<std::uint8_t>(b * 7 + i);
    const std::uint8_t key[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    // Writes the four access conditions at offset 6 of the sector's trailer, after the six bytes
    // of key A.
    auto set_trailer = [&](int sector, const std::uint8_t cond[4]) {
        std::uint8_t *t = image.data() + mifare::trailer_of_sector(type, sector) * 16;
        mifare::encode_access_bits(cond, t + 6);
    };
    const std::uint8_t factory[4] = {0, 0, 0, 1};
    const std::uint8_t hidden_block_1[4] = {0, 7, 0, 1};
    // Key A of sector 2 becomes A0..A5. Sector 3 keeps its exported key and gets only new access
    // bits.
    std::copy(key, key + 6, image.data() + mifare::trailer_of_sector(type, 2) * 16);
    set_trailer(2, factory);
    set_trailer(3, hidden ? hidden_block_1 : factory);
    if (four_k)
        std::copy(key, key + 6, image.data() + mifare::trailer_of_sector(type, 35) * 16);
    return image;
}

// ---- VirtualPn532

VirtualPn532::~VirtualPn532() { stop(); }

// Stopping first means that a second start never leaves the earlier process running.
bool VirtualPn532::start(const std::string &work_dir, const std::vector<std::string> &args, std::string *why)
{
    stop();
    link_ = work_dir + "/pn532";
    report_ = work_dir + "/vpn532-counts.txt";
    log_ = work_dir + "/vpn532-frames.log";
    // The old report is removed so that the readiness check waits for a fresh one.
    std::remove(report_.c_str());
    std::vector<std::string> argv = {VESK_VPN532_PATH, "--link", link_, "--report", report_, "--log", log_};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string console = work_dir + "/vpn532.out";
    pid_ = vt::os::start_helper(vt::os::target_command(argv), console);
    if (pid_ < 0) {
        *why = "cannot fork vesk-vpn532";
        return false;
    }
    // Ready once the link and the first report are there.
    const bool ready = vt::wait_until(10000, [&] {
        // A helper that has already exited also ends the wait. Clearing pid_ lets the check below
        // tell that case apart from readiness.
        if (vt::os::helper_ended(pid_)) {
            pid_ = -1;
            return true;
        }
        struct stat st;
        return lstat(link_.c_str(), &st) == 0 && access(report_.c_str(), R_OK) == 0;
    });
    // On failure, why carries what the program printed to vpn532.out.
    if (pid_ < 0 || !ready) {
        *why = "vesk-vpn532 did not come up: " + slurp(console);
        stop();
        return false;
    }
    return true;
}

// Resetting pid_ makes a second call, such as the one from the destructor, do nothing.
void VirtualPn532::stop()
{
    if (pid_ > 0)
        vt::os::stop_helper(pid_);
    pid_ = -1;
}

std::map<std::string, long> VirtualPn532::counts() const { return vt::read_counts(report_); }

long VirtualPn532::count(const std::string &name) const { return vt::read_count(report_, name); }

// Reads the report again on every poll. The result is the last count seen, so it equals value only
// if that value was reached within ms.
long VirtualPn532::wait_count(const std::string &name, long value, int ms) const
{
    long now = count(name);
    vt::wait_until(ms, [&] { return (now = count(name)) == value; });
    return now;
}

std::string VirtualPn532::log() const { return slurp(log_); }

// ---- Pn532Test

void Pn532Test::SetUp()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised test names contain '/', which would otherwise create nested folders.
    for (char &c : name)
        if (c == '/')
            c = '_';
    // Adding the process id keeps concurrent runs of the same test out of each other's folders.
    work_dir_ = (fs::path(VESK_PN532_WORK_DIR) / (name + "." + std::to_string(getpid()))).string();
    fs::remove_all(work_dir_);
    fs::create_directories(work_dir_);
    // Cleared so that a test which never starts a chip cannot reach one left over from an earlier
    // test.
    unsetenv("RFPN532_DEVICE");
}

void Pn532Test::TearDown()
{
    // The chip is stopped first so that its report and log are final before they are deleted or
    // pointed to.
    chip_.stop();
    if (!HasFailure() && !IsSkipped()) {
        std::error_code ignored;
        fs::remove_all(work_dir_, ignored);
    } else {
        std::printf("the virtual PN532's report and frame log: %s\n", work_dir_.c_str());
    }
}

// On failure, ASSERT_TRUE returns only from this helper and skips the setenv. The calling test
// keeps running with the failure recorded.
void Pn532Test::start_chip(const std::vector<std::string> &args)
{
    std::string why;
    ASSERT_TRUE(chip_.start(work_dir_, args, &why)) << why;
    setenv("RFPN532_DEVICE", chip_.device().c_str(), 1);
}

std::string Pn532Test::write_image(const std::string &name, const Bytes &image)
{
    const std::string path = work_dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    return path;
}

}  // namespace pn
