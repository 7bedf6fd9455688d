#include "pn532_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "mifare/card.h"
#include "support/os.h"

namespace fs = std::filesystem;

namespace pn {

namespace {

bool wait_until(int ms, const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool in_ci()
{
    const char *ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

std::string hex(const std::uint8_t *bytes, std::size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

Bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

RunResult run(const std::vector<std::string> &program, const std::vector<std::string> &env, const std::string &work_dir,
              bool host_program)
{
    const std::vector<std::string> argv = host_program ? program : vt::os::target_command(program);
    const std::string out_path = work_dir + "/run.out", err_path = work_dir + "/run.err";
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    RunResult r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

Bytes patterned_image(bool four_k, const std::uint8_t uid[4], bool hidden)
{
    const mifare::CardType type = four_k ? mifare::CardType::Classic4K : mifare::CardType::Classic1K;
    mifare::Card card(type, uid);
    Bytes image(card.image_size());
    card.export_image(image.data(), image.size());
    for (int b = 1; b < mifare::block_count(type); ++b)
        if (!mifare::is_trailer(type, b))
            for (int i = 0; i < 16; ++i) image[b * 16 + i] = static_cast<std::uint8_t>(b * 7 + i);
    const std::uint8_t key[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    auto set_trailer = [&](int sector, const std::uint8_t cond[4]) {
        std::uint8_t *t = image.data() + mifare::trailer_of_sector(type, sector) * 16;
        mifare::encode_access_bits(cond, t + 6);
    };
    const std::uint8_t factory[4] = {0, 0, 0, 1};
    const std::uint8_t hidden_block_1[4] = {0, 7, 0, 1};
    std::copy(key, key + 6, image.data() + mifare::trailer_of_sector(type, 2) * 16);
    set_trailer(2, factory);
    set_trailer(3, hidden ? hidden_block_1 : factory);
    if (four_k)
        std::copy(key, key + 6, image.data() + mifare::trailer_of_sector(type, 35) * 16);
    return image;
}

// ---- VirtualPn532

VirtualPn532::~VirtualPn532() { stop(); }

bool VirtualPn532::start(const std::string &work_dir, const std::vector<std::string> &args, std::string *why)
{
    stop();
    link_ = work_dir + "/pn532";
    report_ = work_dir + "/vpn532-counts.txt";
    log_ = work_dir + "/vpn532-frames.log";
    std::remove(report_.c_str());
    std::vector<std::string> argv = {VESK_VPN532_PATH, "--link", link_, "--report", report_, "--log", log_};
    argv.insert(argv.end(), args.begin(), args.end());
    argv = vt::os::target_command(argv);
    const std::string console = work_dir + "/vpn532.out";
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        *why = "cannot fork vesk-vpn532";
        return false;
    }
    if (pid_ == 0) {
        // The chip dies with the test, so a crashed test leaves nothing behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        std::vector<char *> cargs;
        for (const std::string &a : argv) cargs.push_back(const_cast<char *>(a.c_str()));
        cargs.push_back(nullptr);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    // Ready once the link and the first report are there.
    const bool ready = wait_until(10000, [&] {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        struct stat st;
        return lstat(link_.c_str(), &st) == 0 && access(report_.c_str(), R_OK) == 0;
    });
    if (pid_ < 0 || !ready) {
        *why = "vesk-vpn532 did not come up: " + slurp(console);
        stop();
        return false;
    }
    return true;
}

void VirtualPn532::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const pid_t pid = pid_;
    if (!wait_until(5000, [pid] {
            int status;
            return waitpid(pid, &status, WNOHANG) == pid;
        })) {
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
    }
    pid_ = -1;
}

std::map<std::string, long> VirtualPn532::counts() const
{
    std::map<std::string, long> out;
    std::istringstream in(slurp(report_));
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = std::stol(line.substr(eq + 1));
    }
    return out;
}

long VirtualPn532::count(const std::string &name) const
{
    const std::map<std::string, long> all = counts();
    const auto it = all.find(name);
    return it == all.end() ? -1 : it->second;
}

long VirtualPn532::wait_count(const std::string &name, long value, int ms) const
{
    long now = count(name);
    wait_until(ms, [&] { return (now = count(name)) == value; });
    return now;
}

std::string VirtualPn532::log() const { return slurp(log_); }

// ---- Pn532Test

void Pn532Test::SetUp()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
        if (c == '/')
            c = '_';
    work_dir_ = (fs::path(VESK_PN532_WORK_DIR) / (name + "." + std::to_string(getpid()))).string();
    fs::remove_all(work_dir_);
    fs::create_directories(work_dir_);
    unsetenv("RFPN532_DEVICE");
}

void Pn532Test::TearDown()
{
    chip_.stop();
    if (!HasFailure() && !IsSkipped()) {
        std::error_code ignored;
        fs::remove_all(work_dir_, ignored);
    } else {
        std::printf("the virtual PN532's report and frame log: %s\n", work_dir_.c_str());
    }
}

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
