// The PC/SC reader library's entry points against the real pcscd, the vpcd
// reader and our virtual card. Command counts come from the virtual card.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "RfReader.h"
#include "mifare/card.h"
#include "pcsc_api.h"
#include "pcsc_fixture.h"
#include "support/os.h"

namespace {

// Six 0xFF bytes: the key that login() uses by default.
const unsigned char kFactoryKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Written into sector 2's key A by sample_image, so the factory key is refused there.
const unsigned char kOtherKey[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

// The reader library's twelve entry points, by its full path.
struct Rf : vt::RfTable {
    // Entry points are loaded from the library at pt::reader_path().
    Rf() : vt::RfTable(vt::rf_table(pt::reader_path())) {}
};

long elapsed_ms(std::chrono::steady_clock::time_point since)
{
    // Elapsed whole milliseconds on the steady clock, used to bound how long failing calls may
    // take.
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// A 1K image: UID 11 22 33 44, block 4 = 00..0F, sector 2 keyed with kOtherKey.
std::vector<unsigned char> sample_image()
{
    const std::uint8_t uid[4] = {0x11, 0x22, 0x33, 0x44};
    mifare::Card card(mifare::CardType::Classic1K, uid);
    std::vector<unsigned char> image(mifare::IMAGE_SIZE_1K);
    card.export_image(image.data(), image.size());
    // Block 4 starts at byte 4 * 16 = 64 and gets the bytes 0..15.
    for (int i = 0; i < 16; ++i) image[4 * 16 + i] = static_cast<unsigned char>(i);
    // Block 11 is the trailer of sector 2 (blocks 8..11); its first six bytes are key A.
    for (int i = 0; i < 6; ++i) image[11 * 16 + i] = kOtherKey[i];
    return image;
}

class ReaderTest : public pt::PcscTest {
  protected:
    // Every handle a test opens is closed, so no PC/SC context outlives it.
    void TearDown() override
    {
        // Handles are closed before the base TearDown stops the card and pcscd.
        for (int h : handles_) rf.exit(h);
        pt::PcscTest::TearDown();
    }
    int open()
    {
        const int handle = rf.init(reader_port(), 9600);
        // The handle is recorded even when the expectation fails, so TearDown still hands it to
        // exit.
        EXPECT_GT(handle, 0);
        handles_.push_back(handle);
        return handle;
    }
    // request + anticoll + select on the inserted card.
    void select_card(int h, unsigned int *serial = nullptr)
    {
        unsigned int type = 0, value = 0;
        unsigned char answer = 0;
        ASSERT_EQ(rf.request(h, 1, &type), RF_OK);
        ASSERT_EQ(rf.anticoll(h, 0, &value), RF_OK);
        // select must name the serial that anticoll returned; any other serial gives
        // RF_ERR_SELECT.
        ASSERT_EQ(rf.select(h, value, &answer), RF_OK);
        if (serial)
            *serial = value;
    }
    void login(int h, int sector, const unsigned char *key = kFactoryKey, unsigned char mode = 0)
    {
        // load_key only stores the key; authentication sends Load Keys (when the slot differs) and
        // General Authenticate.
        ASSERT_EQ(rf.load_key(h, mode, sector, key), RF_OK);
        ASSERT_EQ(rf.authentication(h, mode, sector), RF_OK);
    }
    Rf rf;
    std::vector<int> handles_;
};

}  // namespace

TEST_F(ReaderTest, InitTakesTheReaderIndexAndIgnoresBaud)
{
    const int h = rf.init(reader_port(), 0);
    EXPECT_GT(h, 0);
    handles_.push_back(h);
    // Twenty reopens, each with a negative baud, must all succeed, and every handle is closed in
    // TearDown.
    for (int i = 0; i < 20; ++i) {
        // Reopening without closing, as Vesk_RD's reconnect does, never runs out.
        const int again = rf.init(reader_port(), -5);
        ASSERT_GT(again, 0) << i;
        handles_.push_back(again);
    }
    const int other_port = pt::reader_index("Virtual PCD 00 01");  // vpcd's second reader
    ASSERT_GE(other_port, 0);
    const int second = rf.init(other_port, 9600);
    handles_.push_back(second);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, h) << "another port is a handle of its own";
    // Ports outside the listed readers, both negative and too large, are refused before any handle
    // is made.
    EXPECT_EQ(rf.init(-1, 9600), RF_INIT_BAD_PORT);
    EXPECT_EQ(rf.init(100, 9600), RF_INIT_BAD_PORT);
    EXPECT_EQ(rf.beep(h, 10), RF_OK);
    EXPECT_EQ(rf.exit(h), RF_OK);
    // A closed handle is unknown, so a second exit and every later call give RF_ERR_HANDLE.
    EXPECT_EQ(rf.exit(h), RF_ERR_HANDLE);
    EXPECT_EQ(rf.beep(h, 10), RF_ERR_HANDLE);
    EXPECT_EQ(rf.request(h, 1, nullptr), RF_ERR_HANDLE);
    EXPECT_EQ(rf.exit(second), RF_OK);
    // Handles are positive, so 0 never names one.
    EXPECT_EQ(rf.request(0, 1, nullptr), RF_ERR_HANDLE);
}

TEST_F(ReaderTest, EachEntryPointSendsOnlyTheCommandsItNeeds)
{
    insert_card({"--image", write_image("card.mfd", sample_image())});
    const int h = open();
    unsigned int type = 0;
    ASSERT_EQ(rf.request(h, 1, &type), RF_OK);
    EXPECT_EQ(type, 0x0004u) << "ATQA of a 1K";
    // request reads the card state without sending a command.
    EXPECT_EQ(card_.count("apdus"), 0);

    unsigned int serial = 0;
    ASSERT_EQ(rf.anticoll(h, 0, &serial), RF_OK);
    // The UID bytes 11 22 33 44, read with uid[0] lowest, give 0x44332211.
    EXPECT_EQ(serial, 0x44332211u) << "uid[0] is the low byte";
    EXPECT_EQ(card_.count("get_uid"), 1);
    EXPECT_EQ(card_.count("apdus"), 1);

    unsigned char answer = 0;
    EXPECT_EQ(rf.select(h, serial + 1, &answer), RF_ERR_SELECT);
    ASSERT_EQ(rf.select(h, serial, &answer), RF_OK);
    EXPECT_EQ(answer, 0x08);
    EXPECT_EQ(rf.load_key(h, 0, 1, kFactoryKey), RF_OK);
    EXPECT_EQ(rf.beep(h, 10), RF_OK);
    EXPECT_EQ(card_.count("apdus"), 1) << "select, load_key and beep send nothing";

    ASSERT_EQ(rf.authentication(h, 0, 1), RF_OK);
    EXPECT_EQ(card_.count("load_keys"), 1);
    EXPECT_EQ(card_.count("authenticate"), 1);

    unsigned char data[RF_TRANSFER_SIZE] = {};
    ASSERT_EQ(rf.read(h, 4, data), RF_OK);
    EXPECT_EQ(pt::hex(data, 16), "000102030405060708090A0B0C0D0E0F");
    // Only the 16 block bytes are written; bytes 16..19 of the zeroed buffer stay zero.
    EXPECT_EQ(pt::hex(data + 16, 4), "00000000") << "the 4 bytes past the block stay as they were";
    EXPECT_EQ(card_.count("read_binary"), 1);

    unsigned char block[RF_TRANSFER_SIZE] = {0xA5, 0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    ASSERT_EQ(rf.write(h, 5, block), RF_OK);
    EXPECT_EQ(card_.count("update_binary"), 1);
    ASSERT_EQ(rf.read(h, 5, data), RF_OK);
    EXPECT_EQ(pt::hex(data, 16), pt::hex(block, 16));

    // The next login with the same key: no second Load Keys.
    ASSERT_EQ(rf.request(h, 1, &type), RF_OK);
    ASSERT_EQ(rf.anticoll(h, 0, &serial), RF_OK);
    ASSERT_EQ(rf.select(h, serial, &answer), RF_OK);
    login(h, 3);
    EXPECT_EQ(card_.count("load_keys"), 1);
    EXPECT_EQ(card_.count("authenticate"), 2);
    EXPECT_EQ(card_.count("get_uid"), 2);
    // Get UID x2 + Load Keys x1 + General Authenticate x2 + Read Binary x2 + Update Binary x1 = 8.
    EXPECT_EQ(card_.count("apdus"), 8);
    EXPECT_EQ(card_.count("other"), 0);
    EXPECT_EQ(rf.exit(h), RF_OK);
}

TEST_F(ReaderTest, KeyBUsesItsOwnSlotAndChangedKeysAreLoadedAgain)
{
    insert_card({"--image", write_image("card.mfd", sample_image())});
    const int h = open();
    select_card(h);
    login(h, 2, kOtherKey, 0);
    // Key B of a factory trailer is readable, so the card refuses it: the
    // slot is reloaded on the next try.
    EXPECT_EQ(rf.load_key(h, 4, 1, kFactoryKey), RF_OK);
    // Mode 4 (key B) uses its own slot, so this is the second Load Keys.
    EXPECT_EQ(rf.authentication(h, 4, 1), RF_ERR_AUTH);
    EXPECT_EQ(card_.count("load_keys"), 2);
    select_card(h);
    login(h, 1);  // key A, factory key: slot 0 held kOtherKey
    EXPECT_EQ(card_.count("load_keys"), 3);
    login(h, 1);
    // Same key in the same slot: no reload, and the count stays at 3.
    EXPECT_EQ(card_.count("load_keys"), 3);
}

TEST_F(ReaderTest, FourKCardIsTypedAndReachedUpToItsLastBlock)
{
    insert_card({"--4k", "--uid", "0A0B0C0D"});
    const int h = open();
    unsigned int type = 0, serial = 0;
    unsigned char answer = 0;
    ASSERT_EQ(rf.request(h, 1, &type), RF_OK);
    EXPECT_EQ(type, 0x0002u);
    ASSERT_EQ(rf.anticoll(h, 0, &serial), RF_OK);
    EXPECT_EQ(serial, 0x0D0C0B0Au);
    ASSERT_EQ(rf.select(h, serial, &answer), RF_OK);
    EXPECT_EQ(answer, 0x18);
    login(h, 39);
    unsigned char data[RF_TRANSFER_SIZE] = {};
    // On a 4K, sectors 32..39 have 16 blocks each: 128 + 7 * 16 = 240.
    EXPECT_EQ(rf.read(h, 240, data), RF_OK) << "sector 39 starts at block 240";
    // Block 255 is the trailer of sector 39, the last block of the card.
    EXPECT_EQ(rf.read(h, 255, data), RF_OK);
    EXPECT_EQ(pt::hex(data, 16), "000000000000FF078069FFFFFFFFFFFF");
    EXPECT_EQ(rf.read(h, 239, data), RF_ERR_NOT_AUTH);
    // Sectors run from 0 to 39 on a 4K, so 40 is an argument error.
    EXPECT_EQ(rf.authentication(h, 0, 40), RF_ERR_ARG);
}

TEST_F(ReaderTest, FailuresMapOntoTheStatusTable)
{
    insert_card({"--image", write_image("card.mfd", sample_image())});
    const int h = open();
    unsigned char data[RF_TRANSFER_SIZE] = {};
    EXPECT_EQ(rf.anticoll(h, 0, nullptr), RF_ERR_NO_CARD) << "no request yet";
    EXPECT_EQ(rf.read(h, 4, data), RF_ERR_NO_CARD);
    EXPECT_EQ(rf.halt(h), RF_ERR_NO_CARD);
    EXPECT_EQ(rf.request(h, 2, nullptr), RF_ERR_ARG);
    ASSERT_EQ(rf.request(h, 1, nullptr), RF_OK);
    // The first three calls fail for lack of a request, this one for lack of anticollision, the
    // next for lack of a select.
    EXPECT_EQ(rf.select(h, 0x44332211u, nullptr), RF_ERR_SELECT) << "no anticollision yet";
    EXPECT_EQ(rf.load_key(h, 0, 1, kFactoryKey), RF_OK);
    EXPECT_EQ(rf.authentication(h, 0, 1), RF_ERR_SELECT) << "not selected";
    // Counted after the refused calls, so only the commands sent from here on are compared.
    const long before = card_.count("apdus");
    select_card(h);

    struct Case {
        const char *what;
        int status;
        int expected;
    };
    // The entries run in order, so the comma expression loads the factory key for sector 2 before
    // it authenticates, and the card refuses it.
    const Case cases[] = {
        {"read, sector not authenticated", rf.read(h, 4, data), RF_ERR_NOT_AUTH},
        {"key mode 1", rf.load_key(h, 1, 1, kFactoryKey), RF_ERR_ARG},
        {"null key", rf.load_key(h, 0, 1, nullptr), RF_ERR_ARG},
        {"sector 40", rf.load_key(h, 0, 40, kFactoryKey), RF_ERR_ARG},
        {"sector 16 of a 1K", rf.authentication(h, 0, 16), RF_ERR_ARG},
        {"no key for key B", rf.authentication(h, 4, 1), RF_ERR_NO_KEY},
        {"no key for sector 5", rf.authentication(h, 0, 5), RF_ERR_NO_KEY},
        {"wrong key", (rf.load_key(h, 0, 2, kFactoryKey), rf.authentication(h, 0, 2)), RF_ERR_AUTH},
    };
    for (const Case &c : cases) EXPECT_EQ(c.status, c.expected) << c.what;

    select_card(h);
    // After the refused key the card is selected again and sector 0 is logged in with the factory
    // key.
    login(h, 0);
    const Case authenticated[] = {
        {"block 0 is read-only", rf.write(h, 0, data), RF_ERR_ACCESS},
        {"read block 64 of a 1K", rf.read(h, 64, data), RF_ERR_ARG},
        {"null read buffer", rf.read(h, 1, nullptr), RF_ERR_ARG},
        {"null write data", rf.write(h, 1, nullptr), RF_ERR_ARG},
        {"read other sector", rf.read(h, 4, data), RF_ERR_NOT_AUTH},
    };
    for (const Case &c : authenticated) EXPECT_EQ(c.status, c.expected) << c.what;
    // Get UID x2, Load Keys x2 (slot 0 again after the wrong key), General
    // Authenticate x2, Read Binary x2, Update Binary x1: the calls refused
    // here sent nothing.
    EXPECT_EQ(card_.count("apdus") - before, 9);
}

TEST_F(ReaderTest, RightKeyWorksAfterAWrongOne)
{
    insert_card({"--image", write_image("card.mfd", sample_image())});
    const int h = open();
    select_card(h);
    EXPECT_EQ(rf.load_key(h, 0, 2, kFactoryKey), RF_OK);
    EXPECT_EQ(rf.authentication(h, 0, 2), RF_ERR_AUTH);
    const long resets = card_.count("reset");
    select_card(h);
    // The reset count shows that a select after a refused authentication activates the card again.
    EXPECT_EQ(card_.count("reset"), resets + 1) << "a refused card is activated anew";
    login(h, 2, kOtherKey);
    unsigned char data[RF_TRANSFER_SIZE] = {};
    // Block 8 is the first block of sector 2.
    EXPECT_EQ(rf.read(h, 8, data), RF_OK);
}

TEST_F(ReaderTest, HaltEndsTheSessionAndTheNextRequestStartsAnew)
{
    insert_card({"--image", write_image("card.mfd", sample_image())});
    const int h = open();
    select_card(h);
    login(h, 1);
    const long apdus = card_.count("apdus");
    ASSERT_EQ(rf.halt(h), RF_OK);
    EXPECT_EQ(card_.count("apdus"), apdus) << "halt sends no command";
    unsigned char data[RF_TRANSFER_SIZE] = {};
    EXPECT_EQ(rf.read(h, 4, data), RF_ERR_NO_CARD);
    EXPECT_EQ(rf.halt(h), RF_ERR_NO_CARD);
    // After each halt, a new select leaves no sector authenticated.
    for (unsigned char mode : {0, 1}) {
        select_card(h);
        EXPECT_EQ(rf.read(h, 4, data), RF_ERR_NOT_AUTH) << "the card was reset; mode " << int(mode);
        ASSERT_EQ(rf.halt(h), RF_OK);
    }
    unsigned int serial = 0;
    ASSERT_EQ(rf.card(h, 1, &serial), RF_OK);
    EXPECT_EQ(serial, 0x44332211u);
    // rf_card does request, anticollision and select in one call.
    EXPECT_EQ(rf.authentication(h, 0, 1), RF_OK) << "rf_card selects; the key is kept";
    // The first login loaded the key; the session after halt loads it again.
    EXPECT_EQ(card_.count("load_keys"), 2) << "a new session loads the key again";
}

TEST_F(ReaderTest, RequestWithoutCardGivesUpInBoundedTime)
{
    const int h = open();
    const auto start = std::chrono::steady_clock::now();
    unsigned int serial = 0;
    EXPECT_EQ(rf.request(h, 1, nullptr), RF_ERR_NO_CARD);
    EXPECT_EQ(rf.card(h, 1, &serial), RF_ERR_NO_CARD);
    // Both calls together must give up within 5 s.
    EXPECT_LT(elapsed_ms(start), 5000);
    // A card laid down afterwards is found.
    insert_card();
    unsigned int type = 0;
    EXPECT_EQ(rf.request(h, 1, &type), RF_OK);
}

TEST_F(ReaderTest, CardOfAnotherKindIsRefused)
{
    struct Case {
        const char *what;
        const char *atr;
    };
    const Case cases[] = {
        {"Mifare Ultralight storage card", "3B8F8001804F0CA0000003060300030000000068"},
        {"ISO 14443-4 card", "3B8180018080"},
    };
    for (const Case &c : cases) {
        // Each case inserts a card with its own ATR; request refuses it by type without sending
        // any command.
        insert_card({"--atr", c.atr});
        const int h = open();
        EXPECT_EQ(rf.request(h, 1, nullptr), RF_ERR_CARD_TYPE) << c.what;
        EXPECT_EQ(rf.anticoll(h, 0, nullptr), RF_ERR_NO_CARD) << c.what;
        EXPECT_EQ(card_.count("apdus"), 0) << c.what;
        rf.exit(h);
        // Waits until the reader is empty before the next case inserts its card.
        remove_card();
    }
}

TEST_F(ReaderTest, CardRemovedMidCommandGivesCleanStatusesWithoutHanging)
{
    // Answers Get UID, Load Keys, General Authenticate; hangs up on the read.
    insert_card({"--image", write_image("card.mfd", sample_image()), "--disconnect-after", "3"});
    const int h = open();
    select_card(h);
    login(h, 1);
    const auto start = std::chrono::steady_clock::now();
    unsigned char data[RF_TRANSFER_SIZE] = {};
    EXPECT_EQ(rf.read(h, 4, data), RF_ERR_COMM);
    // 20 bytes as hex are 40 zero digits.
    EXPECT_EQ(pt::hex(data, 20), std::string(40, '0')) << "nothing written on failure";
    EXPECT_EQ(rf.read(h, 5, data), RF_ERR_NO_CARD) << "the session ended";
    EXPECT_EQ(rf.write(h, 5, data), RF_ERR_NO_CARD);
    EXPECT_EQ(rf.authentication(h, 0, 1), RF_ERR_NO_CARD);
    // The card helper ends on its own after it hangs up, and the reader then reports no card.
    ASSERT_TRUE(card_.wait_exit(5000));
    ASSERT_TRUE(pt::wait_card(pt::kVpcdReader, false, 5000));
    EXPECT_EQ(rf.request(h, 1, nullptr), RF_ERR_NO_CARD);
    // The whole failure sequence must finish within 10 s.
    EXPECT_LT(elapsed_ms(start), 10000);
    EXPECT_EQ(rf.exit(h), RF_OK);
}

TEST_F(ReaderTest, CardResetByAnotherApplicationEndsTheSessionCleanly)
{
    insert_card({"--image", write_image("card.mfd", sample_image())});
    const int h = open();
    select_card(h);
    login(h, 1);
    // Another application on the same reader resets the card, as Windows'
    // own smart card services may do.
    SCARDCONTEXT other = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &other), SCARD_S_SUCCESS);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_EQ(pcsc_Connect(other, pt::kVpcdReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                           &protocol),
              SCARD_S_SUCCESS);
    // Disconnecting with SCARD_RESET_CARD resets the card under the open session, which loses its
    // authentication.
    ASSERT_EQ(SCardDisconnect(card, SCARD_RESET_CARD), SCARD_S_SUCCESS);
    SCardReleaseContext(other);

    unsigned char data[RF_TRANSFER_SIZE] = {};
    // The first read after the reset fails on the link and ends the session; later calls report no
    // card.
    EXPECT_EQ(rf.read(h, 4, data), RF_ERR_COMM) << "the card lost its authentication";
    EXPECT_EQ(pt::hex(data, 20), std::string(40, '0'));
    EXPECT_EQ(rf.read(h, 4, data), RF_ERR_NO_CARD) << "the session ended";
    // A fresh select and login restore access to the same data.
    select_card(h);
    login(h, 1);
    EXPECT_EQ(rf.read(h, 4, data), RF_OK);
    EXPECT_EQ(pt::hex(data, 16), "000102030405060708090A0B0C0D0E0F");
}

TEST_F(ReaderTest, ServiceStartedAgainIsReachedThroughANewContext)
{
    insert_card({"--image", write_image("card.mfd", sample_image())});
    const int h = open();
    select_card(h);
    login(h, 1);
    // Skipped when the service cannot be restarted, for example when this test did not start
    // pcscd.
    const std::string why = restart_service();
    if (!why.empty())
        GTEST_SKIP() << why;
    // The handle's context belongs to the service that stopped.
    unsigned int type = 0;
    ASSERT_EQ(rf.request(h, 1, &type), RF_OK) << "a context of the running service";
    EXPECT_EQ(type, 0x0004u);
    unsigned int serial = 0;
    ASSERT_EQ(rf.anticoll(h, 0, &serial), RF_OK);
    ASSERT_EQ(rf.select(h, serial, nullptr), RF_OK);
    login(h, 1);
    unsigned char data[RF_TRANSFER_SIZE] = {};
    EXPECT_EQ(rf.read(h, 4, data), RF_OK);
    EXPECT_EQ(pt::hex(data, 16), "000102030405060708090A0B0C0D0E0F");
    EXPECT_EQ(rf.exit(h), RF_OK);
}

TEST(ReaderService, InitWithoutPcscdIsNoService)
{
    // Points the client at a service that cannot be reached, so init cannot establish a context.
    ASSERT_TRUE(pt::without_service());
    Rf rf;
    EXPECT_EQ(rf.init(0, 9600), RF_INIT_NO_SERVICE);
}

using EmptyReaderList = pt::EmptyReaderListTest;

TEST_F(EmptyReaderList, InitIsNoReader)
{
    Rf rf;
    // The fixture's service lists no readers, so port 0 names none.
    EXPECT_EQ(rf.init(0, 9600), RF_INIT_NO_READER);
}
