// vesk-check-reader against the simulated reader (good on a factory card and
// on one whose key B is usable), against readers broken on purpose (each
// caught by its case, with a clear line), and vesk refusing a reader file
// that Vesk_RD's loader would not match.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "mifare/card.h"
#include "sim_support.h"
#include "support/harness.h"
#include "support/os.h"

namespace {

using Results = std::map<std::string, std::string>;  // case -> "pass" | "FAIL" | "skip"

struct Outcome {
    int status = -1;
    std::string out, err;
    Results results;
    std::string line(const std::string &name) const {
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (l.size() > 6 && l.compare(6, name.size() + 1, name + " ") == 0) return l;
        return "";
    }
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every case of the checker, in its order.
const char *const kCases[] = {"file-name",  "load",        "entry-points",          "init",
                              "beep",       "bad-handle",  "detect",                "login-key-a",
                              "read-block", "serial-order", "login-key-b",          "wrong-key",
                              "login-after-wrong-key", "write-test", "halt", "idle-request-after-halt",
                              "request-after-halt", "exit", "closed-handle", "reopen"};

class CheckReader : public testing::Test {
  protected:
    void SetUp() override { card_ = dir_.file("card.mfd"); }

    Outcome run(const std::string &program, const std::vector<std::string> &args) {
        vt::os::SpawnOptions options;
        for (const auto &e : vt::os::environment())
            if (e.compare(0, 6, "RFSIM_") != 0 && e.compare(0, 13, "FAULTY_INNER=") != 0) options.env.push_back(e);
        options.env.push_back("RFSIM_CARD=" + card_);
        options.env.push_back("FAULTY_INNER=" + vt::os::built_path(VESK_SIM_READER));
        options.out_path = dir_.file("stdout");
        options.err_path = dir_.file("stderr");
        std::vector<std::string> argv = {vt::os::built_path(program.c_str())};
        argv.insert(argv.end(), args.begin(), args.end());
        Outcome r;
        r.status = vt::os::wait(vt::os::spawn(argv, options));
        r.out = slurp(options.out_path);
        r.err = slurp(options.err_path);
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);) {
            std::istringstream words(l);
            std::string result, name;
            if (words >> result >> name && (result == "pass" || result == "FAIL" || result == "skip"))
                r.results[name] = result;
        }
        return r;
    }
    Outcome check(const std::string &reader, std::vector<std::string> args = {}) {
        args.insert(args.begin(), vt::os::built_path(reader.c_str()));
        return run(VESK_CHECK_READER, args);
    }

    st::TempDir dir_;
    std::string card_;
};

// A card whose sectors 0 and 1 take key B as a key (key B not readable).
st::Bytes key_b_card() {
    st::Bytes image = st::factory_image(mifare::CardType::Classic1K);
    const st::Block t = st::trailer(st::kFactoryKey, {0, 0, 0, 3}, st::kFactoryKey);
    for (int sector : {0, 1}) std::memcpy(image.data() + (sector * 4 + 3) * 16, t.data(), 16);
    return image;
}

}  // namespace

// Our simulated reader meets the contract; only what the card itself rules
// out (key B readable on a factory card) or what was not asked for (writing)
// is skipped.
TEST_F(CheckReader, SimulatedReaderPasses) {
    const struct {
        const char *card;
        std::vector<std::string> args;
        Results skipped;
    } cases[] = {
        {"factory", {}, {{"login-key-b", "skip"}, {"write-test", "skip"}}},
        {"key B usable", {"--write-test", "1"}, {}},
        {"key B usable, sector 1", {"--sector", "1", "--write-test", "0"}, {{"serial-order", "skip"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.card);
        if (std::string(c.card) != "factory") st::write_file(card_, key_b_card());
        const Outcome r = check(VESK_SIM_READER, c.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const char *name : kCases) {
            const auto skip = c.skipped.find(name);
            EXPECT_EQ(r.results.count(name) ? r.results.at(name) : "missing", skip == c.skipped.end() ? "pass" : "skip")
                << name << "\n" << r.out;
        }
        EXPECT_NE(r.out.find(std::to_string(std::size(kCases) - c.skipped.size()) + " passed, 0 failed, " +
                             std::to_string(c.skipped.size()) + " skipped"),
                  std::string::npos)
            << r.out;
    }
    // Written blocks are put back: the card is as it was.
    EXPECT_EQ(st::read_file(card_), key_b_card());
}

TEST_F(CheckReader, JsonHoldsEveryCase) {
    const Outcome r = check(VESK_SIM_READER, {"--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char *name : kCases)
        EXPECT_NE(r.out.find(std::string("{\"case\":\"") + name + "\",\"result\":\""), std::string::npos) << name;
    EXPECT_NE(r.out.find("{\"case\":\"login-key-b\",\"result\":\"skip\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"passed\":18,\"failed\":0,\"skipped\":2}"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.front(), '{');
}

// Each broken reader fails the case that looks at what it breaks, says
// what it saw, and the checker exits 1.
TEST_F(CheckReader, BrokenReadersAreCaught) {
    const struct {
        const char *reader;
        const char *failing_case;
        const char *says;
    } cases[] = {
        {VESK_FAULTY_DIR "/serial_order/" VESK_READER_FILE, "serial-order", "has the UID bytes in the wrong order"},
        {VESK_FAULTY_DIR "/read_overrun/" VESK_READER_FILE, "read-block", "wrote past the 16 block bytes"},
        {VESK_FAULTY_DIR "/keeps_key_pointer/" VESK_READER_FILE, "login-key-a", "kept the caller's key pointer"},
        {VESK_FAULTY_DIR "/any_key/" VESK_READER_FILE, "wrong-key", "was accepted"},
        {VESK_UNNAMED_READER, "file-name", VESK_FILE_NAME_FIX},
        {VESK_MISSING_CARD_READER, "entry-points", "missing: rf_card"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reader);
        const Outcome r = check(c.reader);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        ASSERT_EQ(r.results.count(c.failing_case), 1u) << r.out;
        EXPECT_EQ(r.results.at(c.failing_case), "FAIL") << r.out;
        EXPECT_NE(r.line(c.failing_case).find(c.says), std::string::npos) << r.out;
    }
}

// A reader stuck in a call fails that case within the bound; the rest are
// skipped and the checker ends without waiting for the reader.
TEST_F(CheckReader, HangingReaderFailsWithinTheBound) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = check(VESK_FAULTY_DIR "/hangs/" VESK_READER_FILE, {"--timeout", "1"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.results.at("detect"), "FAIL") << r.out;
    EXPECT_NE(r.line("detect").find("no answer within 1 s: stuck in rf_request"), std::string::npos) << r.out;
    EXPECT_EQ(r.results.at("reopen"), "skip") << r.out;
    EXPECT_NE(r.line("reopen").find("stuck"), std::string::npos) << r.out;
    EXPECT_LT(took, std::chrono::seconds(60));
}

// vesk explains, before connecting, why Vesk_RD would not use the file it
// was given; a correct file next to it works.
TEST_F(CheckReader, VeskRefusesAReaderFileTheLoaderWouldNotMatch) {
    const Outcome bad = run(VESK_EXE, {"--reader", vt::os::built_path(VESK_UNNAMED_READER), "info"});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find(VESK_FILE_NAME_FIX), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");
    const Outcome good = run(VESK_EXE, {"--reader", vt::os::built_path(VESK_SIM_READER), "info"});
    EXPECT_EQ(good.status, 0) << good.err;
}

// The skeleton a reader author starts from loads, opens and refuses what it
// can check itself; it has no device, so the card cases fail at detect.
TEST_F(CheckReader, SkeletonIsSoundUpToTheDevice) {
    const Outcome r = check(VESK_SKELETON_READER);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const char *name : {"file-name", "load", "entry-points", "init", "beep", "bad-handle", "exit",
                             "closed-handle"})
        EXPECT_EQ(r.results.count(name) ? r.results.at(name) : "missing", "pass") << name << "\n" << r.out;
    EXPECT_EQ(r.results.at("detect"), "FAIL") << r.out;
    EXPECT_NE(r.line("detect").find("is a card on the reader?"), std::string::npos) << r.out;
    EXPECT_EQ(r.results.at("login-key-a"), "skip") << r.out;
}
