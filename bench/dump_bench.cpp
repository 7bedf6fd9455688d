// A whole 1K dump (16 logins, 64 reads) through the vesk command against the
// minimal C host (minimal_host.c) making the same Vesk_RD calls, both over
// the simulated reader with a card file in a temporary folder.
//
// *_Process start the program and wait for it (wall time: the child's CPU
// is not ours); *_InProcess run the same dump inside this process (vesk's
// `dump` subcommand itself, and minimal_host_dump), so process start, the
// loader and the command line drop out. Output goes to /dev/null throughout.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "minimal_host.h"
#include "vesk.h"

extern char **environ;

namespace {

// One card file for the whole run, in a folder removed at exit. Children
// inherit RFSIM_CARD; the in-process dumps read it through the same reader.
struct CardFolder {
    std::string dir;
    CardFolder() {
        char name[] = "/tmp/vesk-bench-dump-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dir = name;
        setenv("RFSIM_CARD", (dir + "/card.mfd").c_str(), 1);
        unsetenv("RFSIM_FAULT");
        unsetenv("RFSIM_NO_CARD");
    }
    ~CardFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};
CardFolder g_card;

int run(const char *const argv[]) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void check(benchmark::State &state, int rc) {
    if (rc != 0) state.SkipWithError("the dump failed");
}

void Vesk_DumpProcess(benchmark::State &state) {
    const char *const argv[] = {VESK_EXE, "dump", nullptr};
    for (auto _ : state) check(state, run(argv));
}
void Host_DumpProcess(benchmark::State &state) {
    const char *const argv[] = {MINIMAL_HOST_EXE, nullptr};
    for (auto _ : state) check(state, run(argv));
}

// stdout to /dev/null for the life of one benchmark.
class QuietStdout {
  public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

  private:
    int saved_;
};

void Vesk_DumpInProcess(benchmark::State &state) {
    vesk::tool::Options options;
    options.reader = VESK_SIM_PATH;
    // As `vesk dump` with no key option: the built-in list, the factory key first.
    options.keys = vesk::tool::builtin_key_list();
    options.builtin_keys = true;
    QuietStdout quiet;
    for (auto _ : state) check(state, vesk::tool::cmd_dump(options, "", "", "", false));
}
void Host_DumpInProcess(benchmark::State &state) {
    // vesk loads the reader by its path on every dump; the minimal host's
    // main does it once per process, here once per run.
    if (dlopen(VESK_SIM_PATH, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        state.SkipWithError(dlerror());
        return;
    }
    QuietStdout quiet;
    for (auto _ : state) check(state, minimal_host_dump(stdout));
}

}  // namespace

BENCHMARK(Vesk_DumpProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Host_DumpProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Vesk_DumpInProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(Host_DumpInProcess)->Unit(benchmark::kMicrosecond);
