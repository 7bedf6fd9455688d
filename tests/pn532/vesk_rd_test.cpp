// Vesk_RD end to end over the PN532 reader library and vesk-vpn532: the
// typical exchange, and what a host sees when the key is wrong, no card is
// there, the card goes mid-dump, or the device goes silent or noisy.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "RfReader.h"
#include "Vesk_RD.h"
#include "pn532_fixture.h"
#include "support/harness.h"

namespace {

// The key each login here uses, except sector 2, which the tests reach with A0..A5 instead.
const unsigned char kFactoryKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Sector 1 of the patterned image refuses this key, which is how the wrong-key test gets its -4.
const unsigned char kWrongKey[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
// Written into the card image; RequestCardExist and MF_ReadSeriesNo must hand it back in this byte
// order, as the hex "04A1B2C3".
const std::uint8_t kUid[4] = {0x04, 0xA1, 0xB2, 0xC3};

// Measures on the monotonic steady clock, so the time bounds in the tests cannot be disturbed by
// changes to the wall clock.
long elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

class VeskRdPn532 : public pn::Pn532Test {
  protected:
    // Loaded by its full path first, so Vesk_RD's bare-name load finds this
    // very object by its SONAME.
    void SetUp() override
    {
        // The base setup runs first; the reader library is loaded after it.
        pn::Pn532Test::SetUp();
        // RTLD_NOW resolves every symbol at load, so an incomplete library fails here rather than
        // mid-test. Throwing from SetUp fails the test with the loader's message.
        if (!dlopen(VESK_PN532_READER_PATH, RTLD_NOW | RTLD_LOCAL))
            throw std::runtime_error(dlerror());
    }
    void TearDown() override
    {
        // Closes any connection the test left open before the base teardown runs, including after
        // a failed assertion returned early.
        Quen_CloseVelm40();
        pn::Pn532Test::TearDown();
    }
    // Every chip in this suite starts from the same patterned 1K image with kUid. Extra options go
    // after --image, so a test can add --save or a fault option.
    void start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--image", write_image("card.mfd", pn::patterned_image(false, kUid))};
        args.insert(args.end(), extra.begin(), extra.end());
        start_chip(args);
    }
};

}  // namespace

TEST_F(VeskRdPn532, ConnectRequestLoginReadWriteSleep)
{
    // --save has the chip write its card to saved.mfd on exit, which the end of this test reads
    // back.
    start({"--save", work_dir() + "/saved.mfd"});
    ASSERT_EQ(Quen_ConnectVelm40(1, 115200), 0);
    unsigned char serial[4] = {}, answer = 0;
    ASSERT_EQ(Quen_RequestCardExist(serial, &answer), 0);
    EXPECT_EQ(vt::hex(serial, 4), "04A1B2C3") << "the UID in the card's own order";
    EXPECT_EQ(answer, 0x08);
    // Reads the UID again with no new request, and must match the request's answer.
    ASSERT_EQ(MF_ReadSeriesNo(serial), 0);
    EXPECT_EQ(vt::hex(serial, 4), "04A1B2C3");

    ASSERT_EQ(Quen_Login_With_UserKey(1, kFactoryKey, 0), 0);
    unsigned char block[16] = {};
    ASSERT_EQ(Quen_ReadBlock(1, 1, block), 0);
    EXPECT_EQ(vt::hex(block, 16), "232425262728292A2B2C2D2E2F303132");
    const unsigned char data[16] = {'v', 'e', 's', 'k', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFE, 0xFF};
    // The write is read back before the halt, so the round trip is checked through the same login.
    ASSERT_EQ(Quen_WriteBlock(1, 2, data), 0);
    ASSERT_EQ(Quen_ReadBlock(1, 2, block), 0);
    EXPECT_EQ(vt::hex(block, 16), vt::hex(data, 16));
    ASSERT_EQ(Quen_SleepCard(), 0);
    // SleepCard ended the authentication, so the read fails with -5 and the halted code instead of
    // reading.
    EXPECT_EQ(Quen_ReadBlock(1, 2, block), -5) << "the halt ended the login";
    EXPECT_EQ(vt::last_error().code, RF_ERR_HALTED);

    // The next login wakes the halted card.
    ASSERT_EQ(Quen_Login_With_UserKey(1, kFactoryKey, 0), 0);
    ASSERT_EQ(Quen_ReadBlock(1, 2, block), 0);
    EXPECT_EQ(vt::hex(block, 16), vt::hex(data, 16));
    EXPECT_EQ(Quen_CloseVelm40(), 0);
    // The chip saves its card only when it exits, so it must be stopped before saved.mfd is read.
    chip_.stop();
    const pn::Bytes saved = pn::read_file(work_dir() + "/saved.mfd");
    // 1024 bytes is a 1K image: 64 blocks of 16 bytes.
    ASSERT_EQ(saved.size(), 1024u);
    // Sector 1 spans blocks 4 to 7, so its block 2 is block 6, at byte 6 * 16 = 96 of the image.
    EXPECT_EQ(pn::hex(saved.data() + 6 * 16, 16), vt::hex(data, 16)) << "the card holds the write";
}

TEST_F(VeskRdPn532, WrongKeyIsMinusFourWithTheAuthStatus)
{
    start();
    ASSERT_EQ(Quen_ConnectVelm40(1, 115200), 0);
    EXPECT_EQ(Quen_Login_With_UserKey(1, kWrongKey, 0), -4);
    const vt::Record r = vt::last_error();
    EXPECT_EQ(r.code, RF_ERR_AUTH);
    EXPECT_EQ(r.text, vt::gbk("验证密钥失败!"));
    // A refused authentication leaves the virtual card idle until it is activated again, so this
    // success shows that the login activates the card afresh.
    EXPECT_EQ(Quen_Login_With_UserKey(1, kFactoryKey, 0), 0) << "the right key still works";
    unsigned char block[16];
    EXPECT_EQ(Quen_ReadBlock(1, 0, block), 0);
}

TEST_F(VeskRdPn532, NoCardIsMinusTwo)
{
    start({"--no-card"});
    ASSERT_EQ(Quen_ConnectVelm40(1, 115200), 0);
    // The 0x77 bytes are sentinels; any write into them on failure would show.
    unsigned char serial[4] = {0x77, 0x77, 0x77, 0x77}, answer = 0x77;
    EXPECT_EQ(Quen_RequestCardExist(serial, &answer), -2);
    EXPECT_EQ(vt::last_error().text, vt::gbk("读取卡序列号失败"));
    EXPECT_EQ(serial[0], 0x77) << "untouched on failure";
    // The login reports no card with its own -2 and its own text, which differs from the
    // request's.
    EXPECT_EQ(Quen_Login_With_UserKey(1, kFactoryKey, 0), -2);
    EXPECT_EQ(vt::last_error().code, RF_ERR_NO_CARD);
    EXPECT_EQ(vt::last_error().text, vt::gbk("读卡器感应区没有卡")) << "the login's no-card text";
    // A polling host with no card costs one InListPassiveTarget per poll
    // once the field was cycled.
    const long polls = chip_.count("in_list_passive_target");
    // The count is taken after the two earlier failures, so this single poll must add exactly one
    // activation.
    EXPECT_EQ(Quen_RequestCardExist(serial, &answer), -2);
    EXPECT_EQ(chip_.count("in_list_passive_target"), polls + 1);
}

TEST_F(VeskRdPn532, CardRemovedMidDumpGivesCleanCodesWithoutHanging)
{
    // rf_init's two frames, the first InListPassiveTarget, then sectors 0-2
    // (an authentication and four reads each) and sector 3's authentication
    // and first read: 2 + 1 + 15 + 2 = 20 commands, then the card is gone.
    const unsigned char a0[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    // The card vanishes after the 20th command, as counted in the comment above.
    start({"--remove-after", "20"});
    ASSERT_EQ(Quen_ConnectVelm40(1, 115200), 0);
    const auto start_time = std::chrono::steady_clock::now();
    int read_ok = 0, sector = 0;
    for (; sector < 16; ++sector) {
        const int login = Quen_Login_With_UserKey(sector, sector == 2 ? a0 : kFactoryKey, 0);
        if (login != 0) {
            // Either code is accepted for the login on the missing card, but the recorded error
            // must be the no-card one.
            EXPECT_TRUE(login == -2 || login == -4) << login;
            EXPECT_EQ(vt::last_error().code, RF_ERR_NO_CARD);
            break;
        }
        for (int b = 0; b < 4; ++b) {
            // Only block[0] is set to 0x77 and the rest is zero, so only that byte is checked as
            // untouched.
            unsigned char block[16] = {0x77};
            const int rc = Quen_ReadBlock(sector, b, block);
            if (rc == 0) {
                ++read_ok;
                continue;
            }
            EXPECT_EQ(rc, -5);
            EXPECT_EQ(vt::last_error().code, RF_ERR_NO_CARD);
            EXPECT_EQ(block[0], 0x77) << "untouched on failure";
        }
    }
    // Worked through: sectors 0-2 give 12 reads and block 12 one more. Block 13's read is the 21st
    // command and fails, as do blocks 14 and 15. Then sector 4's login fails and breaks the loop,
    // leaving sector at 4.
    EXPECT_EQ(read_ok, 12 + 1) << "sectors 0-2 and block 12";
    EXPECT_EQ(sector, 4);
    // A vanished card must make every call fail quickly, not wait on the reader.
    EXPECT_LT(elapsed_ms(start_time), 5000);
}

TEST_F(VeskRdPn532, SilentDeviceFailsTheConnectWithItsOwnCode)
{
    // With --silent-after 0 the device never answers, so the connect's first frame already goes
    // unanswered.
    start({"--silent-after", "0"});
    const auto start_time = std::chrono::steady_clock::now();
    EXPECT_EQ(Quen_ConnectVelm40(1, 115200), RF_INIT_NO_ANSWER);
    EXPECT_LT(elapsed_ms(start_time), 2000);
    const vt::Record r = vt::last_error();
    // The call returns RF_INIT_NO_ANSWER, while the recorded error code is -1 and only its text
    // carries that number.
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.text, vt::gbk_format("打开串口%d失败", RF_INIT_NO_ANSWER));
}

// name labels the test instance; option is the chip's fault flag, given a count of 3.
struct Fault {
    const char *name;
    const char *option;
};

class VeskRdPn532Fault : public VeskRdPn532, public ::testing::WithParamInterface<Fault> {};

// gtest prints the parameter by this name in failure messages.
void PrintTo(const Fault &f, std::ostream *os) { *os << f.name; }

TEST_P(VeskRdPn532Fault, EveryCallFailsWithinItsBoundAndTheDeviceIsTriedAgain)
{
    // Connect (two frames) and one login's InListPassiveTarget pass.
    start({GetParam().option, "3"});
    ASSERT_EQ(Quen_ConnectVelm40(1, 115200), 0);
    unsigned char serial[4], answer = 0, block[16];
    ASSERT_EQ(Quen_RequestCardExist(serial, &answer), 0);
    // Each call must return its expected code and do so within two seconds, so no fault may hang a
    // call.
    auto timed = [](const char *what, int expected, auto call) {
        const auto start_time = std::chrono::steady_clock::now();
        EXPECT_EQ(call(), expected) << what;
        EXPECT_LT(elapsed_ms(start_time), 2000) << what;
    };
    // A broken exchange during login surfaces as -4, the same value as a wrong key; only the
    // recorded code, RF_ERR_COMM, tells them apart.
    timed("login", -4, [] { return Quen_Login_With_UserKey(1, kFactoryKey, 0); });
    EXPECT_EQ(vt::last_error().code, RF_ERR_COMM);
    timed("read", -5, [&] { return Quen_ReadBlock(1, 0, block); });
    // The second login returns -2 but still records RF_ERR_COMM.
    timed("login again", -2, [] { return Quen_Login_With_UserKey(1, kFactoryKey, 0); });
    EXPECT_EQ(vt::last_error().code, RF_ERR_COMM);
    timed("halt", -7, [] { return Quen_SleepCard(); });
    // One SAMConfiguration comes from the connect; a second can only come from waking the device
    // again after the fault.
    EXPECT_GE(chip_.count("sam_configuration"), 2) << "a silent device is woken again before the next command";
}

// The name generator turns the test names into Pn532/VeskRdPn532Fault.…/Silent and …/Garbage.
INSTANTIATE_TEST_SUITE_P(Pn532, VeskRdPn532Fault,
                         ::testing::Values(Fault{"Silent", "--silent-after"}, Fault{"Garbage", "--garbage-after"}),
                         [](const ::testing::TestParamInfo<Fault> &info) { return std::string(info.param.name); });

TEST_F(VeskRdPn532, DumpIsEightyFramesAfterTheFirstDetect)
{
    start();
    ASSERT_EQ(Quen_ConnectVelm40(1, 115200), 0);
    unsigned char serial[4], answer = 0;
    ASSERT_EQ(Quen_RequestCardExist(serial, &answer), 0);
    // Counting starts after the connect and the first detect, so neither is in the 82.
    const long before = chip_.count("frames");
    int unreadable = 0;
    for (int sector = 0; sector < 16; ++sector) {
        const unsigned char a0[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
        ASSERT_EQ(Quen_Login_With_UserKey(sector, sector == 2 ? a0 : kFactoryKey, 0), 0) << sector;
        for (int b = 0; b < 4; ++b) {
            unsigned char block[16];
            if (Quen_ReadBlock(sector, b, block) != 0)
                ++unreadable;
        }
    }
    // The patterned image makes exactly one block unreadable with the login used; the test expects
    // it to be block 13.
    EXPECT_EQ(unreadable, 1) << "block 13";
    // 16 authentications and 64 reads; the refused read of block 13 costs
    // the next read of sector 3 an activation and an authentication more.
    EXPECT_EQ(chip_.count("frames") - before, 16 + 64 + 2);
    // One activation from the first detect and one after block 13's refused read.
    EXPECT_EQ(chip_.count("in_list_passive_target"), 2);
}
