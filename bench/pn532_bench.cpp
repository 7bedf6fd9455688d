// A whole 1K dump through one virtual PN532 that charges wire time (10 bits
// a byte at 115200 baud), side by side: `vesk --reader pn532 dump` and
// libnfc's `nfc-mfclassic r a u`, each a process of its own, interleaved
// over the same chip. Reported per dump: wall time, the command frames the
// chip answered, and the bytes that crossed the line either way.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pn532_fixture.h"

namespace {

struct Chip {
    std::string work;
    pn::VirtualPn532 process;
    std::string error;
};

// One chip for the whole run, so both tools meet the same card and line.
Chip &chip()
{
    static std::unique_ptr<Chip> c = [] {
        auto made = std::make_unique<Chip>();
        made->work = std::string(VESK_PN532_WORK_DIR) + "/bench";
        std::string command = "mkdir -p '" + made->work + "'";
        if (std::system(command.c_str()) != 0)
            made->error = "cannot make " + made->work;
        else if (!made->process.start(made->work, {"--wire-time"}, &made->error))
            made->error = "vesk-vpn532: " + made->error;
        return made;
    }();
    return *c;
}

void dump(benchmark::State &state, const std::vector<std::string> &argv, const std::vector<std::string> &env,
          const std::string &done)
{
    Chip &c = chip();
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    long frames = 0, bytes = 0, dumps = 0;
    for (auto _ : state) {
        const auto before = c.process.counts();
        const pn::RunResult r = pn::run(argv, env, c.work);
        const auto after = c.process.counts();
        if (r.status != 0 || r.out.find(done) == std::string::npos) {
            state.SkipWithError(("the dump failed: " + r.out + r.err).c_str());
            break;
        }
        frames += after.at("frames") - before.at("frames");
        bytes += after.at("bytes_in") - before.at("bytes_in") + after.at("bytes_out") - before.at("bytes_out");
        ++dumps;
    }
    if (dumps > 0) {
        state.counters["frames"] = benchmark::Counter(static_cast<double>(frames) / dumps);
        state.counters["line_bytes"] = benchmark::Counter(static_cast<double>(bytes) / dumps);
    }
}

void VeskDump1K(benchmark::State &state)
{
    dump(state, {VESK_EXE, "--reader", "pn532", "dump"}, {"RFPN532_DEVICE=" + chip().process.device()},
         "64 of 64 blocks read");
}

void NfcMfclassicDump1K(benchmark::State &state)
{
    const std::string tool = pn::find_program("nfc-mfclassic");
    if (tool.empty()) {
        state.SkipWithError("nfc-mfclassic is not installed (apt-get install libnfc-bin)");
        return;
    }
    dump(state, {tool, "r", "a", "u", chip().work + "/libnfc.mfd"},
         {"LIBNFC_DEVICE=pn532_uart:" + chip().process.device()}, "Done, 64 of 64 blocks read.");
}

}  // namespace

BENCHMARK(VeskDump1K)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(NfcMfclassicDump1K)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
