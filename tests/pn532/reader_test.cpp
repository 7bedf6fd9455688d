// The PN532 reader library's entry points against vesk-vpn532: a table of
// dialogues (each call and the status it must give), then the frames each
// entry point costs, the activation a request may skip, a card swapped in
// between, the line speed, and an exclusive port.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RfReader.h"
#include "hex_bytes.h"
#include "mifare/card.h"
#include "pn532_fixture.h"
#include "support/harness.h"

namespace {

// The reader library's twelve entry points, by its full path.
struct Rf : vt::RfTable {
    // Every fixture below holds its own Rf, so each test calls the library's entry points through
    // this table, which is built from the library path the build passes in.
    Rf() : vt::RfTable(vt::rf_table(VESK_PN532_READER_PATH)) {}
};

// The library reports these four bytes as one serial, low byte first: 11 22 33 44 comes back as
// 0x44332211, which is what the "serial 44332211" steps and the serial checks expect.
const std::uint8_t kUid[4] = {0x11, 0x22, 0x33, 0x44};

// Block b of patterned_image(): bytes b * 7 + i.
std::string pattern(int block)
{
    // The sixteen bytes are block * 7 + i, cut to eight bits. Block 4 gives 28..43, hex 1C..2B.
    // Block 185 gives 1295 = 5 * 256 + 15, so its first byte is 0F.
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(block * 7 + i);
    return pn::hex(bytes, 16);
}

using pn532_test::from_hex;

// One call of a dialogue and the status it must return. The call is a
// line of words:
//   init [BAUD]            rf_init(1, BAUD or 115200); the status is the handle's sign: 0 for a handle
//   handle N               use N as the handle from now on
//   request M | card M     rf_request / rf_card with mode M
//   type HEX | serial HEX | sak HEX    what the last calls gave (status ignored)
//   anticoll [BCNT] | select [+1]      rf_select with the serial (plus one)
//   load A|B|X SECTOR KEY  rf_load_key (X: key mode 1)
//   auth A|B SECTOR        rf_authentication
//   read BLOCK [=HEX]      rf_read, and what it gave
//   write BLOCK HEX        rf_write
//   halt | exit | beep MSEC
//   null request|anticoll|select|read|write|load|card   the call with a null pointer
struct Step {
    // A line in the little language documented above; Dialogue::call parses it and runs it.
    std::string call;
    // Compared exactly with what the call returned. For type, serial and sak lines it is always 0,
    // since those only check values.
    int status;
};

// One parameterised test. Its name becomes the gtest name, so each name must be unique and made of
// identifier characters.
struct Case {
    // The test name, through the lambda given to INSTANTIATE_TEST_SUITE_P.
    const char *name;
    std::vector<std::string> chip;  // vesk-vpn532 arguments; @1k, @4k, @1k-open: card images
    std::vector<Step> steps;
};

// gtest prints the parameter with this in failure messages, so a failing case shows its name
// rather than the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Six bytes as twelve hex digits: the key that opens sectors 0, 1, 3 and 39 of the patterned image
// in the cases below.
const std::string kFF = "FFFFFFFFFFFF";
// The key A that the cases expect to open sectors 2 and 35, where kFF is refused.
const std::string kA0 = "A0A1A2A3A4A5";
// Sixteen bytes, one block, for the write and read-back steps.
const std::string kData = "00112233445566778899AABBCCDDEEFF";

// rf_init, then request, anticollision and select.
const std::vector<Step> kDetect = {{"init", 0}, {"request 1", 0}, {"anticoll", 0}, {"select", 0}};

// The first list is taken by value and extended, so shared prefixes such as kDetect stay unchanged
// for every case that uses them.
std::vector<Step> with(std::vector<Step> a, const std::vector<Step> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each case starts a fresh vesk-vpn532 with its chip arguments. Its steps then run in order,
// sharing one handle and the last type, serial and sak. A step with a wrong status does not stop
// the steps after it.
const Case kCases[] = {
    {"TypicalExchange",
     {"--image", "@1k"},
     {{"init", 0},
      {"beep 10", 0},
      {"request 1", 0},
      {"type 00000004", 0},
      {"anticoll", 0},
      {"serial 44332211", 0},
      {"select", 0},
      {"sak 08", 0},
      {"load A 1 " + kFF, 0},
      {"auth A 1", 0},
      {"read 4 =" + pattern(4), 0},
      {"read 7 =000000000000FF078069FFFFFFFFFFFF", 0},
      {"write 5 " + kData, 0},
      {"read 5 =" + kData, 0},
      {"halt", 0},
      {"halt", RF_ERR_HALTED},
      {"request 0", RF_ERR_HALTED},
      {"request 1", 0},
      {"anticoll", 0},
      {"select", 0},
      {"auth A 1", 0},
      {"read 5 =" + kData, 0},
      {"card 1", 0},
      {"serial 44332211", 0},
      {"exit", 0}}},
    {"WrongKeyThenTheRightOne",
     {"--image", "@1k"},
     with(kDetect,
          {{"load A 2 " + kFF, 0},
           {"auth A 2", RF_ERR_AUTH},
           {"read 8", RF_ERR_NOT_AUTH},
           {"auth A 2", RF_ERR_AUTH},
           {"load A 2 " + kA0, 0},
           {"auth A 2", 0},
           {"read 8 =" + pattern(8), 0},
           {"load B 0 " + kFF, 0},
           {"auth B 0", RF_ERR_AUTH},  // key B is readable under factory access bits: no key
           {"load A 0 " + kFF, 0},
           {"auth A 0", 0},
           {"read 1 =" + pattern(1), 0}})},
    {"RefusalsLeaveTheLoginInPlace",
     {"--image", "@1k"},
     with(kDetect,
          {{"load A 3 " + kFF, 0},
           {"auth A 3", 0},
           {"read 13", RF_ERR_ACCESS},
           {"read 14 =" + pattern(14), 0},
           {"write 13 " + kData, RF_ERR_ACCESS},
           {"read 12 =" + pattern(12), 0},
           {"read 8", RF_ERR_NOT_AUTH},
           {"read 12 =" + pattern(12), 0},
           {"load A 0 " + kFF, 0},
           {"auth A 0", 0},
           {"write 0 " + kData, RF_ERR_ACCESS},
           {"write 1 " + kData, 0},
           {"read 1 =" + kData, 0},
           {"halt", 0}})},
    {"ArgumentsAndOrder",
     {"--image", "@1k"},
     {{"init", 0},
      {"anticoll", RF_ERR_NO_CARD},
      {"auth A 1", RF_ERR_NO_KEY},
      {"request 2", RF_ERR_ARG},
      {"null request", RF_ERR_ARG},
      {"request 1", 0},
      {"select", RF_ERR_SELECT},
      {"anticoll 1", RF_ERR_ARG},
      {"null anticoll", RF_ERR_ARG},
      {"anticoll", 0},
      {"select +1", RF_ERR_SELECT},
      {"null select", RF_ERR_ARG},
      {"load X 1 " + kFF, RF_ERR_ARG},
      {"load A 40 " + kFF, RF_ERR_ARG},
      {"load A -1 " + kFF, RF_ERR_ARG},
      {"null load", RF_ERR_ARG},
      {"load A 1 " + kFF, 0},
      {"load A 16 " + kFF, 0},
      {"auth A 1", RF_ERR_SELECT},
      {"select", 0},
      {"auth A 16", RF_ERR_ARG},
      {"auth A 40", RF_ERR_ARG},
      {"auth X 1", RF_ERR_ARG},
      {"auth A 1", 0},
      {"read 64", RF_ERR_ARG},
      {"null read", RF_ERR_ARG},
      {"null write", RF_ERR_ARG},
      {"null card", RF_ERR_ARG},
      {"beep -1", RF_ERR_ARG},
      {"beep 10", 0},
      {"read 4 =" + pattern(4), 0}}},
    {"Handles",
     {"--image", "@1k"},
     {{"handle 0", 0},
      {"request 1", RF_ERR_HANDLE},
      {"beep 10", RF_ERR_HANDLE},
      {"exit", RF_ERR_HANDLE},
      {"handle -9", 0},
      {"read 4", RF_ERR_HANDLE},
      {"halt", RF_ERR_HANDLE},
      {"init", 0},
      {"exit", 0},
      {"exit", RF_ERR_HANDLE},
      {"request 1", RF_ERR_HANDLE},
      {"auth A 1", RF_ERR_HANDLE},
      {"init", 0},
      {"request 1", 0}}},
    {"FourK",
     {"--image", "@4k"},
     {{"init", 0},
      {"request 1", 0},
      {"type 00000002", 0},
      {"anticoll", 0},
      {"select", 0},
      {"sak 18", 0},
      {"load A 35 " + kA0, 0},
      {"auth A 35", 0},
      {"read 185 =" + pattern(185), 0},
      {"read 176 =" + pattern(176), 0},
      {"read 175", RF_ERR_NOT_AUTH},
      {"load A 39 " + kFF, 0},
      {"auth A 39", 0},
      {"write 254 " + kData, 0},
      {"read 254 =" + kData, 0}}},
    {"SevenByteUidGivesItsFirstFourBytes",
     {"--image", "@1k", "--uid", "04112233445566"},
     {{"init", 0},
      {"request 1", 0},
      {"type 00000044", 0},
      {"anticoll", 0},
      {"serial 33221104", 0},
      {"select", 0},
      {"load A 1 " + kFF, 0},
      {"auth A 1", 0},
      {"read 4 =" + pattern(4), 0}}},
    {"NoCard",
     {"--no-card"},
     {{"init", 0},
      {"request 1", RF_ERR_NO_CARD},
      {"request 0", RF_ERR_NO_CARD},
      {"anticoll", RF_ERR_NO_CARD},
      {"load A 1 " + kFF, 0},
      {"auth A 1", RF_ERR_NO_CARD},
      {"read 4", RF_ERR_NO_CARD},
      {"halt", RF_ERR_NO_CARD},
      {"card 1", RF_ERR_NO_CARD}}},
    {"CardTakenAway",
     // rf_init's two frames, InListPassiveTarget, one authentication; then it is gone.
     {"--image", "@1k", "--remove-after", "4"},
     with(kDetect,
          {{"load A 1 " + kFF, 0},
           {"auth A 1", 0},
           {"read 4", RF_ERR_NO_CARD},
           {"read 4", RF_ERR_NO_CARD},
           {"request 1", RF_ERR_NO_CARD}})},
    {"DeviceGoesSilent",
     {"--image", "@1k", "--silent-after", "3"},
     with(kDetect,
          {{"load A 1 " + kFF, 0},
           {"auth A 1", RF_ERR_COMM},
           {"read 4", RF_ERR_COMM},
           {"request 1", RF_ERR_COMM},
           {"exit", 0}})},
    {"DeviceTurnsToNoise",
     {"--image", "@1k", "--garbage-after", "3"},
     with(kDetect,
          {{"load A 1 " + kFF, 0},
           {"auth A 1", RF_ERR_COMM},
           {"read 4", RF_ERR_COMM},
           {"request 1", RF_ERR_COMM},
           {"exit", 0}})},
    {"SilentDeviceIsRefusedAtInit", {"--silent-after", "0"}, {{"init", RF_INIT_NO_ANSWER}, {"init 9600", RF_INIT_NO_ANSWER}}},
    {"NoisyDeviceIsRefusedAtInit", {"--garbage-after", "0"}, {{"init", RF_INIT_NO_ANSWER}}},
    {"UnsupportedBaud", {}, {{"init 4800", RF_INIT_BAD_BAUD}, {"init 0", RF_INIT_BAD_BAUD}, {"init 1288000", RF_INIT_BAD_BAUD}}},
};

// Long enough for the slowest failure (a silent device at two speeds).
constexpr long kCallBoundMs = 3000;

// Runs one Case. It keeps the state that the step language refers to: the current handle and the
// values the last request, card, anticoll and select gave back.
class Dialogue : public pn::Pn532Test, public ::testing::WithParamInterface<Case> {
  protected:
    // Closes every handle that init ever returned, ignoring the status. A handle an "exit" step
    // already closed just gets an error. This runs before the base fixture's teardown.
    void TearDown() override
    {
        for (int h : opened_) rf.exit(h);
        pn::Pn532Test::TearDown();
    }
    int call(const std::string &line);
    Rf rf;
    std::vector<int> opened_;
    // Starts at 0, which the Handles case expects the library to refuse with RF_ERR_HANDLE.
    int handle_ = 0;
    // The outputs of the last request (type_) and of the last card or anticoll (serial_). select
    // and the serial checks read serial_.
    unsigned int type_ = 0, serial_ = 0;
    // Set by select; checked by the "sak" step.
    unsigned char sak_ = 0;
    std::string note_;
};

// Turns one step line into one library call and returns its status. The value checks on type,
// serial, sak and read contents are reported as gtest failures, so those steps still return the
// call's own status.
int Dialogue::call(const std::string &line)
{
    std::istringstream words(line);
    std::string verb, a, b, c;
    // At most four words are used. Any word that is missing stays an empty string, which is how
    // the optional arguments are told apart.
    words >> verb >> a >> b >> c;
    note_.clear();
    // "A" becomes mode 0 and "B" mode 4. Anything else becomes 1, so "load X" and "auth X" send
    // mode 1, which ArgumentsAndOrder expects to be refused.
    auto key_mode = [](const std::string &k) -> unsigned char { return k == "A" ? 0 : k == "B" ? 4 : 1; };
    if (verb == "init") {
        // With no argument the speed is 115200; "init 9600" passes 9600.
        const int h = rf.init(1, a.empty() ? 115200 : std::stoi(a));
        // A positive result is a handle. It becomes current and is remembered for TearDown.
        if (h > 0) {
            handle_ = h;
            opened_.push_back(h);
            return 0;
        }
        // A zero handle is turned into -1000 so it can never pass as the expected 0. A negative
        // result is the init error itself, compared directly with RF_INIT_NO_ANSWER or
        // RF_INIT_BAD_BAUD.
        return h == 0 ? -1000 : h;
    }
    if (verb == "handle") {
        // Any integer is accepted, including 0 and "-9", so a case can call with handles that init
        // never gave.
        handle_ = std::stoi(a);
        return 0;
    }
    if (verb == "request")
        return rf.request(handle_, static_cast<unsigned char>(std::stoi(a)), &type_);
    if (verb == "card")
        return rf.card(handle_, static_cast<unsigned char>(std::stoi(a)), &serial_);
    if (verb == "anticoll")
        return rf.anticoll(handle_, static_cast<unsigned char>(a.empty() ? 0 : std::stoi(a)), &serial_);
    if (verb == "select")
        return rf.select(handle_, a == "+1" ? serial_ + 1 : serial_, &sak_);
    if (verb == "type" || verb == "serial" || verb == "sak") {
        char text[16];
        // The sak is printed as two hex digits and the others as eight, so the steps can spell out
        // values: serial 0x44332211 prints as "44332211".
        std::snprintf(text, sizeof text, verb == "sak" ? "%02X" : "%08X",
                      verb == "type" ? type_ : verb == "serial" ? serial_ : sak_);
        EXPECT_EQ(text, a) << verb;
        return 0;
    }
    if (verb == "load") {
        // In "load A 1 KEY", b is the sector and c the key. stoi lets sectors such as -1 and 40
        // through to the library.
        const pn::Bytes key = from_hex(c);
        return rf.load_key(handle_, key_mode(a), std::stoi(b), key.data());
    }
    if (verb == "auth")
        return rf.authentication(handle_, key_mode(a), std::stoi(b));
    if (verb == "read") {
        // The buffer is zeroed and is RF_TRANSFER_SIZE long. The check below needs at least 20
        // bytes here, to see that a read fills only the 16 bytes of the block.
        unsigned char data[RF_TRANSFER_SIZE] = {};
        const int st = rf.read(handle_, static_cast<unsigned char>(std::stoi(a)), data);
        // Only a successful read with an "=HEX" word is compared. substr(1) drops the '='.
        if (st == 0 && !b.empty()) {
            EXPECT_EQ(pn::hex(data, 16), b.substr(1)) << "block " << a;
        }
        // This runs after failed reads too, so a refused read must also leave bytes 16 to 19
        // untouched.
        EXPECT_EQ(pn::hex(data + 16, 4), "00000000") << "past the block";
        return st;
    }
    if (verb == "write") {
        pn::Bytes data = from_hex(b);
        // The block is padded with zeros to the full transfer size, so the library gets a buffer
        // of the size it reads from.
        data.resize(RF_TRANSFER_SIZE);
        return rf.write(handle_, static_cast<unsigned char>(std::stoi(a)), data.data());
    }
    if (verb == "halt")
        return rf.halt(handle_);
    if (verb == "exit")
        return rf.exit(handle_);
    if (verb == "beep")
        return rf.beep(handle_, std::stoi(a));
    // Each null case passes valid values for the other arguments (mode 1, block 4, sector 1), so
    // only the missing pointer can explain an RF_ERR_ARG.
    if (verb == "null") {
        if (a == "request") return rf.request(handle_, 1, nullptr);
        if (a == "anticoll") return rf.anticoll(handle_, 0, nullptr);
        if (a == "select") return rf.select(handle_, serial_, nullptr);
        if (a == "read") return rf.read(handle_, 4, nullptr);
        if (a == "write") return rf.write(handle_, 4, nullptr);
        if (a == "load") return rf.load_key(handle_, 0, 1, nullptr);
        if (a == "card") return rf.card(handle_, 1, nullptr);
    }
    // An unknown verb, or a "null" with an unknown target, ends here. The -1 it returns then also
    // fails the status check.
    ADD_FAILURE() << "no such step: " << line;
    return -1;
}

TEST_P(Dialogue, EveryCallGivesItsStatusInTime)
{
    const Case &c = GetParam();
    std::vector<std::string> args;
    for (const std::string &a : c.chip) {
        // "@1k" and "@4k" become the path of a patterned card image. Any other word is passed to
        // vesk-vpn532 as it is.
        if (a == "@1k") args.push_back(write_image("card.mfd", pn::patterned_image(false, kUid)));
        else if (a == "@4k") args.push_back(write_image("card.mfd", pn::patterned_image(true, kUid)));
        else args.push_back(a);
    }
    start_chip(args);
    // If the chip did not start, no step runs.
    if (HasFatalFailure())
        return;
    for (const Step &step : c.steps) {
        // Each call is timed on its own, so a hang shows against the step that caused it, bounded
        // by kCallBoundMs.
        const auto start = std::chrono::steady_clock::now();
        const int status = call(step.call);
        const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
        EXPECT_EQ(status, step.status) << step.call;
        EXPECT_LT(ms, kCallBoundMs) << step.call;
    }
}

// Each case is named after Case::name.
INSTANTIATE_TEST_SUITE_P(Pn532, Dialogue, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Drives the library directly and checks what vesk-vpn532 counted: frames, wakeups and line
// speeds.
class Pn532Reader : public pn::Pn532Test {
  protected:
    void TearDown() override
    {
        for (int h : handles_) rf.exit(h);
        pn::Pn532Test::TearDown();
    }
    // The handle is recorded even when init fails, after EXPECT_GT has already reported the
    // failure.
    int open(int baud = 115200)
    {
        const int h = rf.init(1, baud);
        EXPECT_GT(h, 0);
        handles_.push_back(h);
        return h;
    }
    // Request for all cards, anticollision, then select. It returns the serial so callers can
    // compare cards.
    unsigned int detect(int h)
    {
        unsigned int type = 0, serial = 0;
        unsigned char sak = 0;
        EXPECT_EQ(rf.request(h, 1, &type), RF_OK);
        EXPECT_EQ(rf.anticoll(h, 0, &serial), RF_OK);
        EXPECT_EQ(rf.select(h, serial, &sak), RF_OK);
        return serial;
    }
    // Detects, loads the key as key A into the sector's slot, and returns the authentication
    // status for the caller to check.
    int login(int h, int sector, const unsigned char *key = kFactoryKey)
    {
        detect(h);
        EXPECT_EQ(rf.load_key(h, 0, sector, key), RF_OK);
        return rf.authentication(h, 0, sector);
    }
    static const unsigned char kFactoryKey[6];
    Rf rf;
    std::vector<int> handles_;
};

const unsigned char Pn532Reader::kFactoryKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

TEST_F(Pn532Reader, EachEntryPointSendsOnlyTheFramesItNeeds)
{
    start_chip({"--image", write_image("card.mfd", pn::patterned_image(false, kUid))});
    const int h = open();
    // Opening costs one wakeup and two frames: SAMConfiguration and one RFConfiguration.
    EXPECT_EQ(chip_.count("wakeups"), 1);
    EXPECT_EQ(chip_.count("sam_configuration"), 1);
    EXPECT_EQ(chip_.count("rf_configuration"), 1) << "MaxRetries";
    EXPECT_EQ(chip_.count("frames"), 2);

    detect(h);
    EXPECT_EQ(chip_.count("in_list_passive_target"), 1);
    unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(rf.load_key(h, 0, 1, key), RF_OK);
    EXPECT_EQ(rf.beep(h, 10), RF_OK);
    // Only InListPassiveTarget was added to the two frames of init.
    EXPECT_EQ(chip_.count("frames"), 3) << "anticoll, select, load_key and beep send nothing";
    EXPECT_EQ(rf.authentication(h, 0, 1), RF_OK);
    unsigned char data[RF_TRANSFER_SIZE];
    for (int b = 4; b < 8; ++b) EXPECT_EQ(rf.read(h, static_cast<unsigned char>(b), data), RF_OK);
    // One authentication plus four reads gives five InDataExchange frames.
    EXPECT_EQ(chip_.count("in_data_exchange"), 5);

    // The next login: the card answered the read just before, so the
    // request relies on that and the login costs one frame.
    EXPECT_EQ(login(h, 2, reinterpret_cast<const unsigned char *>("\xA0\xA1\xA2\xA3\xA4\xA5")), RF_OK);
    EXPECT_EQ(chip_.count("in_list_passive_target"), 1);
    EXPECT_EQ(chip_.count("in_data_exchange"), 6);
    // A detect on its own (no exchange after it) is relied on once only: the
    // next request asks the field again.
    detect(h);
    EXPECT_EQ(chip_.count("in_list_passive_target"), 1);
    detect(h);
    EXPECT_EQ(chip_.count("in_list_passive_target"), 2);
    // Nor is an answer older than the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    detect(h);
    EXPECT_EQ(chip_.count("in_list_passive_target"), 3);

    EXPECT_EQ(rf.halt(h), RF_OK);
    EXPECT_EQ(chip_.count("halts"), 1);
    // Waking a card this reader halted: field off, field on, InListPassiveTarget.
    detect(h);
    // From 1 to 3: the field turned off and then on before InListPassiveTarget.
    EXPECT_EQ(chip_.count("rf_configuration"), 3);
    EXPECT_EQ(chip_.count("in_list_passive_target"), 4);
    EXPECT_EQ(chip_.count("other"), 0);
    EXPECT_EQ(chip_.count("bad_in"), 0);
    EXPECT_EQ(rf.exit(h), RF_OK);
    // The log must hold this RFConfiguration frame that exit sends.
    EXPECT_FALSE(chip_.log().find("RFConfiguration D4 32 01 00\n") == std::string::npos) << "exit lets the card go";
    // The total is 16 frames: 2 for init, 4 InListPassiveTarget, 6 InDataExchange (two
    // authentications and four reads), 1 halt, 2 RFConfiguration for the field cycle, and 1 at
    // exit.
    EXPECT_EQ(chip_.count("frames"), 2 + 4 + 6 + 1 + 2 + 1) << chip_.log();
}

TEST_F(Pn532Reader, ACardHaltedByAnotherProgramIsWokenForAllCardsOnly)
{
    start_chip({"--image", write_image("card.mfd", pn::patterned_image(false, kUid))});
    // Another program halts the card and ends without rf_exit.
    const pid_t child = fork();
    if (child == 0) {
        const int other = rf.init(1, 115200);
        unsigned int type = 0, serial = 0;
        unsigned char sak = 0;
        const bool ok = other > 0 && rf.request(other, 1, &type) == 0 && rf.anticoll(other, 0, &serial) == 0 &&
                        rf.select(other, serial, &sak) == 0 && rf.halt(other) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // This session knows nothing of the halt.
    const int h = open();
    unsigned int type = 0;
    // Mode 0 asks only cards that are not halted, so the halted card stays silent.
    EXPECT_EQ(rf.request(h, 0, &type), RF_ERR_NO_CARD) << "REQA leaves it asleep";
    const long fields = chip_.count("rf_configuration");
    EXPECT_EQ(rf.request(h, 1, &type), RF_OK) << "a request for all cards cycles the field";
    // Exactly two RFConfiguration frames, one for field off and one for field on, let the halted
    // card answer.
    EXPECT_EQ(chip_.count("rf_configuration"), fields + 2);
    // A request alone does not select, so halt is refused.
    EXPECT_EQ(rf.halt(h), RF_ERR_SELECT) << "requested, not selected";
}

TEST_F(Pn532Reader, ASwappedCardIsNeverTakenForTheOneBefore)
{
    const std::uint8_t other_uid[4] = {0x55, 0x66, 0x77, 0x88};
    pn::Bytes other = pn::patterned_image(false, other_uid);
    // Block 4 of the second card becomes all 0xEE, so its reads differ from pattern(4).
    for (int i = 0; i < 16; ++i) other[4 * 16 + i] = 0xEE;
    // rf_init's two frames, InListPassiveTarget, authentication, read: then
    // the other card lies there.
    start_chip({"--image", write_image("card.mfd", pn::patterned_image(false, kUid)), "--swap-after", "5",
                write_image("other.mfd", other)});
    const int h = open();
    unsigned char data[RF_TRANSFER_SIZE] = {};
    EXPECT_EQ(login(h, 1), RF_OK);
    EXPECT_EQ(rf.read(h, 4, data), RF_OK);
    EXPECT_EQ(pn::hex(data, 16), pattern(4));
    // This login's request relies on the read just before, so its serial is
    // the first card's; its authentication finds the other card instead and
    // fails, so nothing is done to a card under another card's serial.
    unsigned int type = 0, serial = 0;
    unsigned char sak = 0;
    EXPECT_EQ(rf.request(h, 1, &type), RF_OK);
    EXPECT_EQ(rf.anticoll(h, 0, &serial), RF_OK);
    // The serial is still the first card's, because the request did not ask the field again.
    EXPECT_EQ(serial, 0x44332211u);
    EXPECT_EQ(rf.select(h, serial, &sak), RF_OK);
    EXPECT_EQ(rf.load_key(h, 0, 1, kFactoryKey), RF_OK);
    // The authentication runs against the other card and fails. The test expects the library to
    // report this as RF_ERR_COMM.
    EXPECT_EQ(rf.authentication(h, 0, 1), RF_ERR_COMM);
    // The failed authentication leaves no login, so the read is refused rather than sent.
    EXPECT_EQ(rf.read(h, 4, data), RF_ERR_NOT_AUTH);
    // The next detect gives the card that is there now.
    EXPECT_EQ(rf.request(h, 1, &type), RF_OK);
    EXPECT_EQ(rf.anticoll(h, 0, &serial), RF_OK);
    // The new card's bytes 55 66 77 88, read low byte first.
    EXPECT_EQ(serial, 0x88776655u);
    EXPECT_EQ(rf.select(h, serial, &sak), RF_OK);
    // No load_key comes before this. The factory key loaded for sector 1 before the swap is still
    // used.
    EXPECT_EQ(rf.authentication(h, 0, 1), RF_OK);
    EXPECT_EQ(rf.read(h, 4, data), RF_OK);
    EXPECT_EQ(pn::hex(data, 16), std::string(32, 'E'));
}

TEST_F(Pn532Reader, TheSameCardPutBackKeepsItsLogin)
{
    // The card leaves and comes back between logins: the relied-on request
    // is checked by the authentication, which finds the same card again.
    start_chip({"--image", write_image("card.mfd", pn::patterned_image(false, kUid)), "--swap-after", "5",
                write_image("same.mfd", pn::patterned_image(false, kUid))});
    const int h = open();
    unsigned char data[RF_TRANSFER_SIZE] = {};
    EXPECT_EQ(login(h, 1), RF_OK);
    EXPECT_EQ(rf.read(h, 4, data), RF_OK);
    EXPECT_EQ(login(h, 3), RF_OK);
    EXPECT_EQ(rf.read(h, 12, data), RF_OK);
    EXPECT_EQ(pn::hex(data, 16), pattern(12));
    // Across both logins only one more InListPassiveTarget is allowed beyond the first detect,
    // even though the card was swapped out and back between them.
    EXPECT_EQ(chip_.count("in_list_passive_target"), 2);
}

TEST_F(Pn532Reader, ALineSpeedOtherThanThePowerOnOneIsSwitchedToAndBack)
{
    start_chip({"--image", write_image("card.mfd", pn::patterned_image(false, kUid))});
    const int h = open(9600);
    // One SetSerialBaudRate switches the line from the power-on 115200 to 9600.
    EXPECT_EQ(chip_.count("set_serial_baud_rate"), 1);
    EXPECT_EQ(chip_.wait_count("line_baud", 9600), 9600);
    unsigned char data[RF_TRANSFER_SIZE] = {};
    EXPECT_EQ(login(h, 1), RF_OK);
    EXPECT_EQ(rf.read(h, 4, data), RF_OK);
    EXPECT_EQ(pn::hex(data, 16), pattern(4));
    // Not a byte was sent at a speed the chip was not listening at.
    EXPECT_EQ(chip_.count("misrated_bytes"), 0);
    EXPECT_EQ(rf.exit(h), RF_OK);
    // The handle is already closed, so TearDown must not close it again.
    handles_.clear();
    // Exit is expected to switch the chip back to 115200.
    EXPECT_EQ(chip_.wait_count("line_baud", 115200), 115200) << "the next opener finds the power-on speed";
}

TEST_F(Pn532Reader, AChipLeftAtAnotherSpeedIsFoundThere)
{
    start_chip({"--image", write_image("card.mfd", pn::patterned_image(false, kUid))});
    // A host that dies without rf_exit leaves the chip at its speed.
    const pid_t child = fork();
    if (child == 0)
        _exit(rf.init(1, 38400) > 0 ? 0 : 1);
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(chip_.wait_count("line_baud", 38400), 38400);
    const int h = open(38400);
    // The count stays at the child's one switch. This open finds the chip already at 38400 and
    // sends no new SetSerialBaudRate.
    EXPECT_EQ(chip_.count("set_serial_baud_rate"), 1) << "found at 38400 after 115200 stayed silent";
    EXPECT_EQ(chip_.count("wakeups"), 1);
    unsigned char data[RF_TRANSFER_SIZE] = {};
    EXPECT_EQ(login(h, 1), RF_OK);
    EXPECT_EQ(rf.read(h, 4, data), RF_OK);
    // The library's first try, at 115200, reached the chip at the wrong speed and counts as
    // misrated bytes.
    EXPECT_GT(chip_.count("misrated_bytes"), 0) << "the first try at 115200 went unheard";
}

TEST_F(Pn532Reader, InitFailsCleanlyForDevicesThatAreNoPn532)
{
    // A device path that does not exist.
    setenv("RFPN532_DEVICE", (work_dir() + "/missing").c_str(), 1);
    EXPECT_EQ(rf.init(1, 115200), RF_INIT_BAD_PORT);
    // A regular file that exists but is not a terminal.
    const std::string file = write_image("not-a-terminal", pn::Bytes(10, 0));
    setenv("RFPN532_DEVICE", file.c_str(), 1);
    EXPECT_EQ(rf.init(1, 115200), RF_INIT_BAD_PORT);
    // A 300-character device name.
    setenv("RFPN532_DEVICE", ("/dev/" + std::string(300, 'x')).c_str(), 1);
    EXPECT_EQ(rf.init(1, 115200), RF_INIT_BAD_PORT) << "a name too long is refused, not ignored";
    setenv("RFPN532_DEVICE", "", 1);
    // The empty value is treated as unset, so port 0 is used, and it has no device.
    EXPECT_EQ(rf.init(0, 115200), RF_INIT_BAD_PORT) << "an empty RFPN532_DEVICE is no setting; port 0 has no device";
    unsetenv("RFPN532_DEVICE");
    // Ports -1 and 100 fall outside the ports the library maps to devices.
    EXPECT_EQ(rf.init(-1, 115200), RF_INIT_BAD_PORT);
    EXPECT_EQ(rf.init(100, 115200), RF_INIT_BAD_PORT);
}

TEST_F(Pn532Reader, ASecondProcessFindsThePortBusy)
{
    start_chip({"--image", write_image("card.mfd", pn::patterned_image(false, kUid))});
    const int h = open();
    detect(h);
    // A second process opens the same device while the first holds it.
    const pn::RunResult other =
        pn::run({VESK_EXE, "--reader", "pn532", "info"}, {"RFPN532_DEVICE=" + chip_.device()}, work_dir());
    EXPECT_EQ(other.status, 1) << other.out << other.err;
    // The other program must fail and print this status in its error text.
    EXPECT_NE(other.err.find("return code -8"), std::string::npos) << other.err;
    // The first keeps its dialogue, not a frame of the other's in between.
    unsigned char data[RF_TRANSFER_SIZE] = {};
    unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(rf.load_key(h, 0, 1, key), RF_OK);
    EXPECT_EQ(rf.authentication(h, 0, 1), RF_OK);
    EXPECT_EQ(rf.read(h, 4, data), RF_OK);
    // Still one wakeup: the refused process sent nothing to the chip.
    EXPECT_EQ(chip_.count("wakeups"), 1);
    EXPECT_EQ(rf.exit(h), RF_OK);
    // The handle is already closed, so TearDown must not close it again.
    handles_.clear();
    const pn::RunResult after =
        pn::run({VESK_EXE, "--reader", "pn532", "info"}, {"RFPN532_DEVICE=" + chip_.device()}, work_dir());
    // Once the first process has exited, the port is free again.
    EXPECT_EQ(after.status, 0) << after.err;
}

TEST_F(Pn532Reader, AnUnpluggedDeviceFailsInTimeAndIsReopenedWhenItIsBack)
{
    const std::string image = write_image("card.mfd", pn::patterned_image(false, kUid));
    start_chip({"--image", image});
    const int h = open();
    detect(h);
    unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(rf.load_key(h, 0, 1, key), RF_OK);
    // The device goes away while the handle stays open with a loaded key.
    chip_.stop();  // unplugged: the terminal is gone
    // An authentication, then two requests: each must fail with RF_ERR_COMM within a second rather
    // than wait for a reply.
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        unsigned int type = 0;
        const int status = i == 0 ? rf.authentication(h, 0, 1) : rf.request(h, 1, &type);
        EXPECT_EQ(status, RF_ERR_COMM) << i;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << i;
    }
    // Plugged in again (the same device name): the next call reopens it.
    start_chip({"--image", image});
    // The same handle works without a new init: login's request reopens the device under its old
    // name.
    EXPECT_EQ(login(h, 1), RF_OK);
    unsigned char data[RF_TRANSFER_SIZE] = {};
    EXPECT_EQ(rf.read(h, 4, data), RF_OK);
    EXPECT_EQ(pn::hex(data, 16), pattern(4));
}
