/*
 * Helpers shared by the test suites: hex and formatting, temporary folders, Vesk_RD's last error,
 * the recorder library, the simulator's entry-point tables, key=value count files, polling, and
 * running a program as a child process with an altered environment and captured output. Recorder
 * loads its library in the constructor, resolves every rec_ function or throws, and resets the
 * recording, so only later calls are seen. connect_and_clear does the same reset right after a
 * connect.
 */
#include "harness.h"

#include "os.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

namespace vt {

// The UTF-8 format is converted by gbk before use. It must take exactly one int, and snprintf cuts
// the result at 1023 bytes.
std::string gbk_format(const std::string &utf8_format, int value) {
    const std::string format = gbk(utf8_format);
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format.c_str(), value);
    return buffer;
}

// Tries up to 100 random names. create_directory returns false with no error when the name exists,
// which is the only case that tries another name; any other error throws at once.
std::string make_temp_dir(const std::string &prefix) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    // Two 32-bit draws are combined into one 64-bit seed.
    std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "-%016llx", static_cast<unsigned long long>(rng()));
        const std::filesystem::path dir = base / (prefix + name);
        std::error_code error;
        if (std::filesystem::create_directory(dir, error)) return dir.string();
        if (error) throw std::runtime_error("cannot make " + dir.string() + ": " + error.message());
    }
    throw std::runtime_error("no free name for a folder under " + base.string());
}

// Throws when Quen_GetLastErr itself fails, rather than returning whatever the buffers held.
Record last_error() {
    int code = 12345;
    char text[VESK_MESSAGE_SIZE];
    if (Quen_GetLastErr(&code, text) != 0) throw std::runtime_error("Quen_GetLastErr failed");
    return {code, text};
}

std::string Recorder::path(const std::string &variant) {
    return os::recorder_dir() + "/" + variant + "/" + os::kReaderFileName;
}

// A missing export throws with its name, so an incomplete recorder fails at construction rather
// than at its first use.
template <typename Fn>
static Fn must(void *handle, const char *name) {
    void *p = os::find_symbol(handle, name);
    if (p == nullptr) throw std::runtime_error(std::string("recorder lacks ") + name);
    return reinterpret_cast<Fn>(p);
}

Recorder::Recorder(const std::string &variant) {
    handle_ = os::load_library(path(variant));
    reset_ = must<rec_reset_fn>(handle_, "rec_reset");
    script_ = must<rec_script_fn>(handle_, "rec_script");
    serial_ = must<rec_serial_fn>(handle_, "rec_serial");
    answer_ = must<rec_answer_fn>(handle_, "rec_answer");
    read_data_ = must<rec_read_data_fn>(handle_, "rec_read_data");
    count_ = must<rec_count_fn>(handle_, "rec_count");
    call_ = must<rec_call_fn>(handle_, "rec_call");
    reset_();
}

Recorder::~Recorder() { unload(); }

// Clearing handle_ makes a second unload, or the destructor after an explicit unload, do nothing.
void Recorder::unload() {
    if (handle_ != nullptr) os::unload_library(handle_);
    handle_ = nullptr;
}

// Reads the count first, then fetches each recorded call by index; each entry is copied into a
// std::string.
std::vector<std::string> Recorder::calls() const {
    std::vector<std::string> out;
    const int n = count_();
    for (int i = 0; i < n; ++i) out.emplace_back(call_(i));
    return out;
}

// The reset drops the calls made by the connect itself, so later checks see only the test's own
// calls.
void connect_and_clear(Recorder &rec) {
    if (Quen_ConnectVelm40(1, 9600) != 0) throw std::runtime_error("connect through the recorder failed");
    rec.reset();
}

// Upper-case, two digits per byte, no separators; {0x12, 0x34} gives "1234".
std::string hex(const unsigned char *bytes, int n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Each line is split at its first '='. Lines without one are skipped, a missing file gives an
// empty map, a non-numeric value makes stol throw, and a repeated name keeps its last value.
std::map<std::string, long> read_counts(const std::string &path) {
    std::map<std::string, long> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = std::stol(line.substr(eq + 1));
    }
    return out;
}

// Returns -1 when the name is absent.
long read_count(const std::string &path, const std::string &name) {
    const std::map<std::string, long> all = read_counts(path);
    const auto it = all.find(name);
    return it == all.end() ? -1 : it->second;
}

// done is checked before the deadline, so it runs at least once even for ms 0; the loop polls
// every 5 ms.
bool wait_until(int ms, const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Each env entry "NAME=value" removes every inherited entry starting with "NAME=" and is then
// appended, so "RFSIM_CARD=/x" replaces an inherited RFSIM_CARD. Output goes to run.out and
// run.err in work_dir and is read back after the child exits.
RunResult run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
              const std::string &work_dir, bool host_program) {
    os::SpawnOptions options;
    options.env = os::environment();
    for (const std::string &e : env) {
        const std::string name = e.substr(0, e.find('=') + 1);
        for (auto it = options.env.begin(); it != options.env.end();)
            it = it->compare(0, name.size(), name) == 0 ? options.env.erase(it) : std::next(it);
        options.env.push_back(e);
    }
    options.out_path = work_dir + "/run.out";
    options.err_path = work_dir + "/run.err";
    options.host_program = host_program;
    RunResult r;
    r.status = os::wait(os::spawn(argv, options));
    r.out = os::read_file(options.out_path);
    r.err = os::read_file(options.err_path);
    return r;
}

// Calls each export once with fixed arguments and ignores every result; connect comes first and
// close comes last.
void call_every_export() {
    unsigned char serial[4], answer, data[16] = {}, key[6] = {};
    char text[VESK_MESSAGE_SIZE];
    int code;
    Quen_ConnectVelm40(1, 9600);
    Quen_ControlBuzzer();
    MF_ReadSeriesNo(serial);
    Quen_RequestCardExist(serial, &answer);
    Quen_Login_With_UserKey(1, key, 0);
    Quen_ReadBlock(1, 1, data);
    Quen_WriteBlock(1, 1, data);
    Quen_SleepCard();
    SetLastErrMsg(-1, "%d %s", 5, "text");
    Quen_GetLastErr(&code, text);
    GetMFLastErr();
    Quen_CloseVelm40();
}

// Each of the twelve rf_ symbols must resolve, or this throws naming the path and the symbol.
// Nothing here unloads the library, so the pointers in the table stay usable.
RfTable rf_table(const std::string &path) {
    void *lib = os::load_library(path);
    auto must = [&](const char *name) {
        void *p = os::find_symbol(lib, name);
        if (!p) throw std::runtime_error(path + " lacks " + name);
        return p;
    };
    RfTable t;
    t.init = reinterpret_cast<rf_init_fn>(must("rf_init"));
    t.card = reinterpret_cast<rf_card_fn>(must("rf_card"));
    t.load_key = reinterpret_cast<rf_load_key_fn>(must("rf_load_key"));
    t.authentication = reinterpret_cast<rf_authentication_fn>(must("rf_authentication"));
    t.read = reinterpret_cast<rf_read_fn>(must("rf_read"));
    t.write = reinterpret_cast<rf_write_fn>(must("rf_write"));
    t.halt = reinterpret_cast<rf_halt_fn>(must("rf_halt"));
    t.exit = reinterpret_cast<rf_exit_fn>(must("rf_exit"));
    t.beep = reinterpret_cast<rf_beep_fn>(must("rf_beep"));
    t.anticoll = reinterpret_cast<rf_anticoll_fn>(must("rf_anticoll"));
    t.request = reinterpret_cast<rf_request_fn>(must("rf_request"));
    t.select = reinterpret_cast<rf_select_fn>(must("rf_select"));
    return t;
}

}  // namespace vt
