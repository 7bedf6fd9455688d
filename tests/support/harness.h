// Shared test fixtures: the recording reader, the last-error record, GBK.
#ifndef VESK_TESTS_HARNESS_H
#define VESK_TESTS_HARNESS_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "RfReader.h"
#include "Vesk_RD.h"
#include "recorder/recorder_control.h"

namespace vt {

// Converts UTF-8 to GBK, independently of the library's escapes: iconv on
// POSIX, the system's code page 936 tables on Windows.
std::string gbk(const std::string &utf8);

// Full path of the running test program.
std::string executable_path();

// A new, empty folder under the system's temporary folder, named
// <prefix>-<random>; the caller removes it.
std::string make_temp_dir(const std::string &prefix);

// Keeps the load-failure notice of Vesk_RD from the user while it lives
// (stderr captured; on Windows the message box caught), for tests that
// provoke the notice but check it elsewhere.
class QuietNotice {
  public:
    QuietNotice();
    ~QuietNotice();
    QuietNotice(const QuietNotice &) = delete;
    QuietNotice &operator=(const QuietNotice &) = delete;

  private:
    void *state_;
};

// A reader library's twelve entry points.
struct RfTable {
    rf_init_fn init;
    rf_card_fn card;
    rf_load_key_fn load_key;
    rf_authentication_fn authentication;
    rf_read_fn read;
    rf_write_fn write;
    rf_halt_fn halt;
    rf_exit_fn exit;
    rf_beep_fn beep;
    rf_anticoll_fn anticoll;
    rf_request_fn request;
    rf_select_fn select;
};
// Loads the reader library at this full path (and keeps it loaded); throws
// when it can't be loaded or lacks an entry point.
RfTable rf_table(const std::string &path);

struct Record {
    int code;
    std::string text;
};
Record last_error();

// Text of a catalogue entry, formatted the way the library must format it.
std::string gbk_format(const std::string &utf8_format, int value);

// The recording reader library, loaded by its full path so that Vesk_RD's
// load finds the same object: by its SONAME on POSIX, as the already loaded
// module RfReader.dll on Windows.
class Recorder {
  public:
    explicit Recorder(const std::string &variant = "complete");
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    static std::string path(const std::string &variant);

    void reset() { reset_(); }
    void script(const char *entry, int nth, int status) { script_(entry, nth, status); }
    void serial(int nth, unsigned int value) { serial_(nth, value); }
    void answer(unsigned char value) { answer_(value); }
    void read_data(const unsigned char *data20) { read_data_(data20); }
    std::vector<std::string> calls() const;
    // Drops this test's reference; the object goes away once Vesk_RD holds none.
    void unload();

  private:
    void *handle_ = nullptr;
    rec_reset_fn reset_ = nullptr;
    rec_script_fn script_ = nullptr;
    rec_serial_fn serial_ = nullptr;
    rec_answer_fn answer_ = nullptr;
    rec_read_data_fn read_data_ = nullptr;
    rec_count_fn count_ = nullptr;
    rec_call_fn call_ = nullptr;
};

// Connects through the recorder (handle 7) and clears its log, so a test
// sees only the calls of the operation under test.
void connect_and_clear(Recorder &rec);

std::string hex(const unsigned char *bytes, int n);

// The NAME=VALUE lines of a virtual device's report (vesk-vcard,
// vesk-vpn532); empty while there is no report yet.
std::map<std::string, long> read_counts(const std::string &path);
// One count of that report; -1 when it has none of that name.
long read_count(const std::string &path, const std::string &name);

// Polls `done` until it holds (true) or `ms` have passed (false).
bool wait_until(int ms, const std::function<bool()> &done);

struct RunResult {
    int status = -1;  // exit status, as vt::os::wait() gives it
    std::string out, err;
};
// Runs a program to its end with `env` (NAME=VALUE each) set over this
// process's environment; its output goes through run.out and run.err in
// `work_dir`. argv[0] is a program of this build, started behind a cross
// build's emulator, unless `host_program` (vt::os::SpawnOptions).
RunResult run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
              const std::string &work_dir, bool host_program = false);

// Each of the twelve exports once, with real buffers: for tests that watch
// what the exports do underneath (heap, loads), not what they return.
void call_every_export();

}  // namespace vt

#endif
