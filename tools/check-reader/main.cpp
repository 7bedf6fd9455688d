// vesk-check-reader: runs the reader-library contract against one library.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "checker.h"

namespace {

std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", ch);
            out += esc;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

bool parse_key(const std::string &text, std::uint8_t key[6]) {
    if (text.size() != 12) return false;
    for (int i = 0; i < 6; ++i) {
        unsigned value = 0;
        for (int j = 0; j < 2; ++j) {
            const char ch = text[static_cast<std::size_t>(2 * i + j)];
            int digit = ch >= '0' && ch <= '9' ? ch - '0'
                        : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                        : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                 : -1;
            if (digit < 0) return false;
            value = value << 4 | static_cast<unsigned>(digit);
        }
        key[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace vesk::check;
    Options options;
    std::string key = "FFFFFFFFFFFF";
    bool json = false;
    CLI::App app{"Checks a reader library (libRfReader.so / RfReader.dll) against the contract Vesk_RD relies on.\n"
                 "With a card on the reader it drives the library's rf_ entry points directly; it writes a block\n"
                 "only with --write-test, and then puts back what was there.",
                 "vesk-check-reader"};
    app.add_option("PATH", options.path, "the reader library file")->required();
    app.add_option("--port", options.port, "handed to rf_init (1)");
    app.add_option("--baud", options.baud, "handed to rf_init (115200)");
    app.add_option("--key", key, "12 hex digits: key A and key B of the checked sector (FFFFFFFFFFFF)");
    app.add_option("--sector", options.sector, "the sector logged in to and read (0, where block 0 holds the UID)")
        ->check(CLI::Range(0, 39));
    app.add_option("--write-test", options.write_sector, "SECTOR whose first data block may be written and restored")
        ->check(CLI::Range(0, 39));
    app.add_option("--timeout", options.timeout_seconds, "seconds each case may take (5)")->check(CLI::Range(0.1, 600.0));
    app.add_flag("--json", json, "results as JSON on stdout");
    CLI11_PARSE(app, argc, argv);
    if (!parse_key(key, options.key)) {
        std::fprintf(stderr, "vesk-check-reader: --key takes 12 hex digits, not '%s'\n", key.c_str());
        return 2;
    }

    if (!json) std::printf("checking %s\n", options.path.c_str());
    int counts[3] = {};
    bool hung = false;
    const auto results = run_checks(options, [&](const CaseResult &r) {
        ++counts[static_cast<int>(r.result)];
        if (json) return;
        const char *word = r.result == Result::Pass ? "pass" : r.result == Result::Fail ? "FAIL" : "skip";
        std::printf("%s  %-24s %s\n", word, r.name.c_str(), r.detail.c_str());
        std::fflush(stdout);
    }, &hung);
    const int passed = counts[static_cast<int>(Result::Pass)], failed = counts[static_cast<int>(Result::Fail)],
              skipped = counts[static_cast<int>(Result::Skip)];
    if (json) {
        std::string out = "{\"reader\":" + json_string(options.path) + ",\"cases\":[";
        for (std::size_t i = 0; i < results.size(); ++i) {
            out += std::string(i ? "," : "") + "{\"case\":" + json_string(results[i].name) + ",\"result\":\"" +
                   result_name(results[i].result) + "\",\"detail\":" + json_string(results[i].detail) + "}";
        }
        out += "],\"passed\":" + std::to_string(passed) + ",\"failed\":" + std::to_string(failed) +
               ",\"skipped\":" + std::to_string(skipped) + "}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    }
    std::fflush(stdout);
    // A reader stuck in a call still holds a thread: end without waiting.
    if (hung) std::_Exit(1);
    return failed ? 1 : 0;
}
