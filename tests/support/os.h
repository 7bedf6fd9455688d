// What the test harness needs from the operating system; one file per
// platform (os_posix.cpp, os_win32.cpp) implements it.
#ifndef VESK_TESTS_OS_H
#define VESK_TESTS_OS_H

#include <cstdint>
#include <string>
#include <vector>

namespace vt::os {

// File name of every reader library on this platform.
extern const char *const kReaderFileName;

// Folder holding one subfolder per recorder variant.
std::string recorder_dir();

// Loads a library by full path; throws with the system's reason.
void *load_library(const std::string &path);
void *find_symbol(void *library, const char *name);
void unload_library(void *library);

// A path the build configured for the tests: absolute on POSIX; on Windows
// relative to the test programs' folder, which is where it is resolved.
std::string built_path(const char *configured);

// Sets, or for null removes, an environment variable of this process, so
// that libraries it loaded and children it starts see it.
void set_env(const char *name, const char *value);
// This process's environment, NAME=VALUE each.
std::vector<std::string> environment();

// The whole file; throws when it can't be read. The file stays free to be
// renamed over meanwhile (on Windows a plain open would refuse that).
std::string read_file(const std::string &path);

// A child process started by spawn().
struct Process {
    std::intptr_t id = -1;
};

struct SpawnOptions {
    // The child's whole environment; empty: this process's.
    std::vector<std::string> env;
    // Files that get the child's stdout and stderr; empty: inherited.
    std::string out_path, err_path;
    // argv[0] is a program of this machine (/bin/sh), not of this build:
    // started as it is, never through the emulator.
    bool host_program = false;
};

// argv (argv[0] a program of this build) as this machine starts it: behind
// the emulator of a cross build (qemu-user with the target's library root,
// as no binfmt_misc is assumed), otherwise unchanged.
std::vector<std::string> target_command(const std::vector<std::string> &argv);

// Starts argv[0], a full path to a program of this build (unless
// host_program), with the arguments argv[1...] (through target_command());
// throws when it can't.
Process spawn(const std::vector<std::string> &argv, const SpawnOptions &options = {});
// Waits for the child and returns its exit status, or kKilled when kill()
// (or any signal) ended it.
int wait(Process child);
// Ends the child at once, as a crash would; wait() still has to follow.
void kill(Process child);
inline constexpr int kKilled = -1000;

#ifndef _WIN32
// A program kept running for a test (pcscd, a virtual card or chip),
// started with argv as it stands (through target_command() for one of this
// build), its stdout and stderr appended to `log`. It gets SIGTERM when this
// process ends, so a crashed test leaves nothing running. -1 when it can't
// be forked.
int start_helper(const std::vector<std::string> &argv, const std::string &log);
// True, and the helper reaped, once it has ended.
bool helper_ended(int pid);
// SIGTERM, then SIGKILL after 5 s; reaped either way.
void stop_helper(int pid);
#endif

// Keeps every other process from opening `path` for reading while it
// lives: a file that can't be read. active() is false, with the reason in
// why_not, when this platform or user can't arrange that.
class ReadDenied {
  public:
    explicit ReadDenied(const std::string &path);
    ~ReadDenied();
    ReadDenied(const ReadDenied &) = delete;
    ReadDenied &operator=(const ReadDenied &) = delete;
    bool active() const { return active_; }
    const std::string &why_not() const { return why_not_; }

  private:
    std::string path_;
    std::intptr_t handle_ = -1;
    bool active_ = false;
    std::string why_not_;
};

// Makes a named pipe at path, which blocks a plain open until someone opens
// the other end. False, with the reason, where the platform has none.
bool make_fifo(const std::string &path, std::string *why_not);

}  // namespace vt::os

#endif
