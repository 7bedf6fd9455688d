/*
 * Implements the harness's operating-system layer for POSIX. Libraries are loaded with dlopen and
 * dlsym. Children are started with fork and execve, and their waitpid statuses are mapped so that
 * a SIGKILL reads as kKilled. spawn() passes argv through target_command(), so a cross build's
 * programs start behind the emulator. start_helper() execs argv as it is given and ties the helper
 * to this process with PR_SET_PDEATHSIG. ReadDenied works through permission bits, so it reports
 * that it cannot act for root. gbk() uses iconv, and QuietNotice swallows the notice through
 * Google Test's stderr capture.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "harness.h"
#include "os.h"

namespace vt {

// A GBK character takes at most two bytes where its UTF-8 form takes at least one, so an output
// buffer of twice the input plus four is enough for a single iconv call.
std::string gbk(const std::string &utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no GBK");
    std::string in = utf8;
    std::string out(in.size() * 2 + 4, '\0');
    char *src = in.data();
    size_t src_left = in.size();
    char *dst = out.data();
    size_t dst_left = out.size();
    const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) throw std::runtime_error("not convertible to GBK: " + utf8);
    // dst_left is what iconv left unused. For "中" (3 UTF-8 bytes) the buffer is 10 bytes, 8 stay
    // unused, so the 2 GBK bytes are kept.
    out.resize(out.size() - dst_left);
    return out;
}

std::string executable_path() {
    char path[4096];
    // readlink writes no terminator, so n sets the length. A failure (-1) or an empty result gives
    // an empty path.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// On POSIX the notice goes to stderr. The destructor collects the capture and drops it, and state_
// stays null.
QuietNotice::QuietNotice() : state_(nullptr) { testing::internal::CaptureStderr(); }

QuietNotice::~QuietNotice() { testing::internal::GetCapturedStderr(); }

namespace os {

const char *const kReaderFileName = "libRfReader.so";

std::string recorder_dir() { return VESK_RECORDER_DIR; }

void *load_library(const std::string &path) {
    // RTLD_NOW makes a missing symbol fail the load here rather than at the first call. RTLD_LOCAL
    // keeps the library's symbols out of the global scope.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(dlerror());
    return handle;
}

void *find_symbol(void *library, const char *name) { return dlsym(library, name); }

void unload_library(void *library) { dlclose(library); }

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string built_path(const char *configured) { return configured; }

void set_env(const char *name, const char *value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
}

std::vector<std::string> environment() {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

std::vector<std::string> target_command(const std::vector<std::string> &argv) {
    std::vector<std::string> command;
#ifdef VESK_TARGET_EMULATOR
    // The emulator's command line, its words separated by '|'.
    const std::string emulator = VESK_TARGET_EMULATOR;
    // Using <= lets the last word, which has no '|' after it, be taken: find returns npos and min
    // clamps it to the size. For "A|-L|B" the words are A, -L and B.
    for (size_t begin = 0; begin <= emulator.size();) {
        const size_t end = std::min(emulator.find('|', begin), emulator.size());
        command.push_back(emulator.substr(begin, end - begin));
        begin = end + 1;
    }
#endif
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

Process spawn(const std::vector<std::string> &argv, const SpawnOptions &options) {
    std::vector<std::string> args = options.host_program ? argv : target_command(argv), env = options.env.empty() ? environment() : options.env;
    std::vector<char *> cargv, cenv;
    for (auto &a : args) cargv.push_back(a.data());
    for (auto &e : env) cenv.push_back(e.data());
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);
    // Flushing before fork puts the parent's pending output ahead of anything the child writes to
    // the same files.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        const std::string *paths[2] = {&options.out_path, &options.err_path};
        for (int fd = 1; fd <= 2; ++fd) {
            if (paths[fd - 1]->empty()) continue;
            const int f = open(paths[fd - 1]->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Exit status 126 marks a failed redirection and 127 a failed execve, so wait() shows
            // which step failed.
            if (f < 0 || dup2(f, fd) < 0) _exit(126);
            close(f);
        }
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    return Process{pid};
}

int wait(Process child) {
    int status = 0;
    if (waitpid(static_cast<pid_t>(child.id), &status, 0) != child.id)
        throw std::runtime_error(std::string("waitpid failed: ") + std::strerror(errno));
    // SIGKILL maps to kKilled (-1000), and any other signal N to -1000 - N. For example, SIGSEGV
    // (11) gives -1011.
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? kKilled : kKilled - WTERMSIG(status);
    return WEXITSTATUS(status);
}

void kill(Process child) { ::kill(static_cast<pid_t>(child.id), SIGKILL); }

int start_helper(const std::vector<std::string> &argv, const std::string &log) {
    std::vector<std::string> args = argv;
    std::vector<char *> cargv;
    for (auto &a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The helper gets SIGTERM when its parent ends, so a crashed test leaves no helper running.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended before the line above took effect.
    if (getppid() != parent) _exit(127);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    execv(cargv[0], cargv.data());
    _exit(127);
}

bool helper_ended(int pid) {
    int status;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // A return of 0 means the helper is still running. ECHILD means it was already reaped or is no
    // child of this process; both count as ended.
    return r == pid || (r < 0 && errno == ECHILD);
}

void stop_helper(int pid) {
    ::kill(pid, SIGTERM);
    if (!wait_until(5000, [pid] { return helper_ended(pid); })) {
        ::kill(pid, SIGKILL);
        wait_until(5000, [pid] { return helper_ended(pid); });
    }
}

// No permission bits at all; root reads the file anyway.
ReadDenied::ReadDenied(const std::string &path) : path_(path) {
    if (geteuid() == 0) {
        why_not_ = "root reads any file";
        return;
    }
    active_ = chmod(path.c_str(), 0) == 0;
    if (!active_) why_not_ = std::string("chmod failed: ") + std::strerror(errno);
}

ReadDenied::~ReadDenied() {
    // Restores 0600, whatever mode the file had before.
    if (active_) chmod(path_.c_str(), 0600);
}

bool make_fifo(const std::string &path, std::string *why_not) {
    if (mkfifo(path.c_str(), 0600) == 0) return true;
    *why_not = std::string("mkfifo failed: ") + std::strerror(errno);
    return false;
}

}  // namespace os
}  // namespace vt
