// The card file (RFSIM_CARD) across processes: creation, refusal of bad
// files, durability against a killed writer, and concurrent writers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "Vesk_RD.h"
#include "sim_support.h"
#include "support/harness.h"

using namespace st;

namespace {

class CardFile : public testing::Test {
  protected:
    void SetUp() override {
        rf();  // loaded by full path before any connect, in parent and children alike
        path = dir.file("card.mfd");
        set_env("RFSIM_CARD", path.c_str());
    }

    TempDir dir;
    std::string path;
};

// Another process writes `value` into all 16 bytes of `block`.
std::vector<std::string> write_action(int block, std::uint8_t value) {
    return {"write", std::to_string(block), std::to_string(value)};
}

bool is_data_block(int block) { return block != 0 && block % 4 != 3; }

}  // namespace

TEST_F(CardFile, MissingFileIsCreatedAsFactory1K) {
    ASSERT_FALSE(exists(path));
    ASSERT_EQ(Quen_ConnectVelm40(1, 9600), 0);
    EXPECT_EQ(read_file(path), factory_image(mifare::CardType::Classic1K));
    unsigned char serial[4], answer = 0;
    ASSERT_EQ(Quen_RequestCardExist(serial, &answer), 0);
    EXPECT_EQ(vt::hex(serial, 4), "12345678");
    EXPECT_EQ(answer, 0x08);
    EXPECT_TRUE(exists(path + ".lock"));
    EXPECT_FALSE(exists(path + ".tmp"));
}

TEST_F(CardFile, UidAndTypeComeFromTheFile) {
    Bytes image = factory_image(mifare::CardType::Classic4K);
    const std::uint8_t uid[4] = {0xC1, 0xD2, 0xE3, 0xF4};
    std::memcpy(image.data(), uid, 4);
    write_file(path, image);
    ASSERT_EQ(Quen_ConnectVelm40(1, 9600), 0);
    unsigned char serial[4], answer = 0;
    ASSERT_EQ(Quen_RequestCardExist(serial, &answer), 0);
    EXPECT_EQ(vt::hex(serial, 4), "C1D2E3F4");
    EXPECT_EQ(answer, 0x18);
}

TEST_F(CardFile, WriteInOneProcessReadBackInAnother) {
    const Block data = filled(0x3C);
    ASSERT_EQ(run_in_child(write_action(9, 0x3C)), 0);
    EXPECT_EQ(run_in_child({"read", "9", std::to_string(0x3C)}), 0);
    Bytes expected = factory_image(mifare::CardType::Classic1K);
    std::copy(data.begin(), data.end(), expected.begin() + 9 * 16);
    EXPECT_EQ(read_file(path), expected);
}

// A process that is already connected sees another's write at its next
// login, which starts with a request.
TEST_F(CardFile, OpenReaderSeesOtherWritesAtTheNextRequest) {
    ASSERT_EQ(Quen_ConnectVelm40(1, 9600), 0);
    ASSERT_EQ(Quen_Login_With_UserKey(1, kFactoryKey.data(), 0), 0);
    Block b{};
    ASSERT_EQ(Quen_ReadBlock(1, 0, b.data()), 0);
    EXPECT_EQ(b, Block{});

    const Block theirs = filled(0x77);
    ASSERT_EQ(run_in_child(write_action(4, 0x77)), 0);

    ASSERT_EQ(Quen_ReadBlock(1, 0, b.data()), 0);
    EXPECT_EQ(b, Block{}) << "the session keeps the card it selected";
    // Our own write to another block keeps theirs.
    const Block mine = filled(0x11);
    ASSERT_EQ(Quen_WriteBlock(1, 1, mine.data()), 0);
    ASSERT_EQ(Quen_Login_With_UserKey(1, kFactoryKey.data(), 0), 0);
    ASSERT_EQ(Quen_ReadBlock(1, 0, b.data()), 0);
    EXPECT_EQ(b, theirs);
    ASSERT_EQ(Quen_ReadBlock(1, 1, b.data()), 0);
    EXPECT_EQ(b, mine);
}

TEST_F(CardFile, WrongSizeOrUnreadableIsRefusedAndLeftUntouched) {
    for (std::size_t size : {0, 1, 16, 1023, 1025, 2048, 4095, 4097, 8192}) {
        SCOPED_TRACE(size);
        Bytes junk(size);
        for (std::size_t i = 0; i < size; ++i) junk[i] = static_cast<std::uint8_t>(i * 31 + 7);
        write_file(path, junk);
        const auto before = std::filesystem::last_write_time(path);

        testing::internal::CaptureStderr();
        EXPECT_EQ(Quen_ConnectVelm40(1, 9600), RF_INIT_CARD_FILE);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(path), std::string::npos) << err;
        EXPECT_NE(err.find(std::to_string(size) + " bytes"), std::string::npos) << err;

        EXPECT_EQ(read_file(path), junk);
        EXPECT_TRUE(std::filesystem::last_write_time(path) == before);
        EXPECT_FALSE(exists(path + ".tmp"));
    }
    // A good file afterwards opens.
    write_file(path, factory_image(mifare::CardType::Classic1K));
    EXPECT_EQ(Quen_ConnectVelm40(1, 9600), 0);
}

TEST_F(CardFile, FolderOrMissingFolderIsRefused) {
    const struct {
        std::string path;
        const char *says;
    } cases[] = {{dir.path(), "not a regular file"}, {dir.file("no/such/card.mfd"), "no/such"}};
    for (const auto &c : cases) {
        set_env("RFSIM_CARD", c.path.c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(Quen_ConnectVelm40(1, 9600), RF_INIT_CARD_FILE) << c.path;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    EXPECT_FALSE(exists(dir.file("no")));
}

// A named pipe never blocks the reader: as the card file it is refused at
// once; left at the temporary name it is replaced by the write.
TEST_F(CardFile, NamedPipesNeverBlock) {
    std::string why_not;
    if (!vt::os::make_fifo(path, &why_not)) GTEST_SKIP() << why_not;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Quen_ConnectVelm40(1, 9600), RF_INIT_CARD_FILE);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not a regular file"), std::string::npos);

    std::filesystem::remove(path);
    write_file(path, factory_image(mifare::CardType::Classic1K));
    ASSERT_TRUE(vt::os::make_fifo(path + ".tmp", &why_not)) << why_not;
    ASSERT_EQ(Quen_ConnectVelm40(1, 9600), 0);
    ASSERT_EQ(Quen_Login_With_UserKey(1, kFactoryKey.data(), 0), 0);
    EXPECT_EQ(Quen_WriteBlock(1, 0, filled(5).data()), 0);
    EXPECT_EQ(read_file(path).at(4 * 16), 5);
    EXPECT_FALSE(exists(path + ".tmp"));
}

TEST_F(CardFile, UnreadableFileIsRefused) {
    write_file(path, factory_image(mifare::CardType::Classic1K));
    const vt::os::ReadDenied denied(path);
    if (!denied.active()) GTEST_SKIP() << denied.why_not();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Quen_ConnectVelm40(1, 9600), RF_INIT_CARD_FILE);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open"), std::string::npos);
}

// A card file swapped for another card while a session is open: that card
// has left the field, so the write fails and the new file is kept as is.
TEST_F(CardFile, WriteRefusedWhenTheFileNowHoldsAnotherCard) {
    ASSERT_EQ(Quen_ConnectVelm40(1, 9600), 0);
    ASSERT_EQ(Quen_Login_With_UserKey(1, kFactoryKey.data(), 0), 0);
    const Bytes other_cards[] = {
        [] {
            Bytes b = factory_image(mifare::CardType::Classic1K);
            b[0] ^= 0xFF;
            return b;
        }(),
        factory_image(mifare::CardType::Classic4K),
    };
    for (const Bytes &other : other_cards) {
        write_file(path, other);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Quen_WriteBlock(1, 0, filled(1).data()), VESK_E_WRITE);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("no longer holds this card"), std::string::npos);
        EXPECT_EQ(read_file(path), other);
    }
    // A file that became unreadable makes the next request fail.
    write_file(path, Bytes(100));
    testing::internal::CaptureStderr();
    EXPECT_EQ(Quen_Login_With_UserKey(1, kFactoryKey.data(), 0), VESK_E_BIND);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(vt::last_error().code, RF_ERR_IO);
}

// Killed after the temporary file is complete and before the rename: the
// card file is still the old one, whole, and the next writer goes on.
TEST_F(CardFile, WriterKilledBeforeRenameLeavesTheOldFile) {
    write_file(path, factory_image(mifare::CardType::Classic1K));
    const Bytes old_image = read_file(path);
    const std::string marker = dir.file("stalled");

    set_env("RFSIM_TEST_STALL_BEFORE_RENAME", marker.c_str());
    const vt::os::Process writer = spawn(write_action(6, 0xEE));
    set_env("RFSIM_TEST_STALL_BEFORE_RENAME", nullptr);
    for (int i = 0; i < 2000 && !exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(exists(marker)) << "writer never reached the rename";
    // The new image is complete beside the card file, the card file unchanged.
    const Bytes temp = read_file(path + ".tmp");
    ASSERT_EQ(temp.size(), 1024u);
    EXPECT_EQ(block_of(temp, 6), filled(0xEE));
    vt::os::kill(writer);
    EXPECT_EQ(wait_for(writer), vt::os::kKilled);

    EXPECT_EQ(read_file(path), old_image);
    // The lock died with the writer; the next write lands.
    ASSERT_EQ(run_in_child(write_action(6, 0x61)), 0);
    EXPECT_EQ(block_of(read_file(path), 6), filled(0x61));
}

// Killed at random moments while writing in a loop: the file always loads
// as a whole card, every block as one of the values written to it.
TEST_F(CardFile, WriterKilledAtRandomMomentsLeavesAWholeFile) {
    write_file(path, factory_image(mifare::CardType::Classic1K));
    const Bytes factory = read_file(path);
    Bytes last = factory;
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> delay_us(0, 3000);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        const vt::os::Process writer = spawn({"write-forever"});
        // Strike while writes are going on: once the file has moved on.
        for (int i = 0; i < 5000 && read_file(path) == last; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        vt::os::kill(writer);
        ASSERT_EQ(wait_for(writer), vt::os::kKilled);

        const Bytes image = read_file(path);
        ASSERT_EQ(image.size(), 1024u);
        EXPECT_NE(image, last) << "the writer made no progress before the kill";
        last = image;
        for (int block = 0; block < 64; ++block) {
            const Block b = block_of(image, block);
            if (is_data_block(block)) EXPECT_EQ(b, filled(b[0])) << "block " << block;
            else EXPECT_EQ(b, block_of(factory, block)) << "block " << block;
        }
    }
    // And the file still works for the next process.
    ASSERT_EQ(run_in_child(write_action(4, 0xAB)), 0);
    EXPECT_EQ(block_of(read_file(path), 4), filled(0xAB));
}

// Two processes write different blocks of one card file at the same time:
// one blocks 0 and 2 of every sector, the other block 1. Each works in its
// own sessions with a stale view of the other's blocks, yet every last
// write of both ends up in the file.
TEST_F(CardFile, ConcurrentWritersLoseNothing) {
    write_file(path, factory_image(mifare::CardType::Classic1K));
    constexpr int kRounds = 6;
    const std::string rounds = std::to_string(kRounds);
    const vt::os::Process first = spawn({"writer", std::to_string(0xA0), rounds, "0", "2"});
    const vt::os::Process second = spawn({"writer", std::to_string(0xB0), rounds, "1"});
    ASSERT_EQ(wait_for(first), 0);
    ASSERT_EQ(wait_for(second), 0);

    const Bytes image = read_file(path);
    ASSERT_EQ(image.size(), 1024u);
    for (int sector = 1; sector < 16; ++sector)
        for (int b = 0; b < 3; ++b) {
            const int block = sector * 4 + b;
            EXPECT_EQ(block_of(image, block), writer_content(b == 1 ? 0xB0 : 0xA0, kRounds, block)) << "block " << block;
        }
}
