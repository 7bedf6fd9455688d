// vesk-check-reader's cases: the reader-library contract run against one
// library, through its rf_ entry points directly.
#ifndef VESK_CHECKER_H
#define VESK_CHECKER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::check {

struct Options {
    std::string path;
    int port = 1;
    int baud = 115200;
    std::uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    int sector = 0;
    int write_sector = -1;  // -1: never write
    double timeout_seconds = 5;
};

enum class Result { Pass, Fail, Skip };
const char *result_name(Result r);

struct CaseResult {
    std::string name;
    Result result = Result::Skip;
    std::string detail;
};

// Runs every case in order; `report` sees each result as soon as it is
// known. A case that overruns the time bound fails, the rest are skipped,
// and `hung` is set: the reader is then stuck inside a call, and the caller
// must end the process rather than unload or wait for it.
std::vector<CaseResult> run_checks(const Options &options, const std::function<void(const CaseResult &)> &report,
                                   bool *hung);

}  // namespace vesk::check

#endif
