// vesk through the PN532 reader and vesk-vpn532 gives what vesk through the
// simulated reader gives, for the same card content: same output, same exit
// status, same card afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mifare/card.h"
#include "pn532_fixture.h"

namespace {

const std::uint8_t kUid[4] = {0x5E, 0x6F, 0x70, 0x81};

class VeskOverPn532 : public pn::Pn532Test {
  protected:
    // Lays the image on both readers: the simulated reader's card file and
    // the virtual PN532, which saves its card on exit.
    void use_card(const pn::Bytes &image)
    {
        sim_card_ = write_image("sim.mfd", image);
        pn532_saved_ = work_dir() + "/pn532-saved.mfd";
        start_chip({"--image", write_image("pn532.mfd", image), "--save", pn532_saved_});
    }
    pn::RunResult vesk(const std::string &reader, std::vector<std::string> args)
    {
        std::vector<std::string> argv = {VESK_EXE, "--reader", reader};
        argv.insert(argv.end(), args.begin(), args.end());
        return pn::run(argv, {"RFSIM_CARD=" + sim_card_, "RFPN532_DEVICE=" + chip_.device()}, work_dir());
    }
    // Runs args on both readers and expects the same answer.
    void same(const std::vector<std::string> &args)
    {
        std::string what;
        for (const std::string &a : args) what += a + " ";
        const pn::RunResult sim = vesk("sim", args);
        const pn::RunResult pn532 = vesk("pn532", args);
        EXPECT_EQ(pn532.status, sim.status) << what << "\n" << pn532.err << sim.err;
        EXPECT_EQ(pn532.out, sim.out) << what;
        EXPECT_EQ(pn532.err, sim.err) << what;
    }
    // The card content after the commands, on both sides.
    void same_card()
    {
        chip_.stop();
        const pn::Bytes pn532 = pn::read_file(pn532_saved_), sim = pn::read_file(sim_card_);
        EXPECT_EQ(pn::hex(pn532.data(), pn532.size()), pn::hex(sim.data(), sim.size()));
    }
    std::string sim_card_, pn532_saved_;
};

}  // namespace

TEST_F(VeskOverPn532, InfoDumpReadMatchTheSimulatedReader)
{
    use_card(pn::patterned_image(false, kUid));
    same({"info"});
    same({"info", "--json"});
    const pn::RunResult dump = vesk("pn532", {"dump"});
    EXPECT_NE(dump.out.find("block  12"), std::string::npos) << dump.out << dump.err;
    same({"dump"});
    same({"dump", "--json"});
    same({"dump", "--key", "A0A1A2A3A4A5", "--sectors", "2"});
    same({"read", "1", "2"});
    same({"read", "3", "1"});
    same({"read", "2", "0"});
    same({"read", "2", "0", "--key", "A0A1A2A3A4A5", "--json"});
    same({"read", "0", "3", "--key-type", "b"});
    same({"read", "16", "0"});
}

TEST_F(VeskOverPn532, WritesLeaveTheSameCard)
{
    use_card(pn::patterned_image(false, kUid));
    same({"write", "1", "1", "00112233445566778899AABBCCDDEEFF"});
    same({"write", "2", "2", "FFEEDDCCBBAA99887766554433221100", "--key", "A0A1A2A3A4A5"});
    same({"write", "0", "0", "00112233445566778899AABBCCDDEEFF"});
    same({"write", "2", "1", "00112233445566778899AABBCCDDEEFF"});
    same({"write", "3", "1", "00112233445566778899AABBCCDDEEFF"});
    same({"read", "1", "1"});
    same_card();
}

TEST_F(VeskOverPn532, FourKDumpMatches)
{
    use_card(pn::patterned_image(true, kUid));
    same({"info"});
    same({"dump"});
    same({"read", "35", "15", "--key", "A0A1A2A3A4A5"});
    same({"write", "39", "14", "0102030405060708090A0B0C0D0E0F10"});
    same_card();
}

TEST_F(VeskOverPn532, RestoreWritesTheSameBlocks)
{
    use_card(pn::patterned_image(false, kUid, false));
    pn::Bytes dump = pn::patterned_image(false, kUid, false);
    for (std::size_t i = 16; i < dump.size(); ++i) dump[i] ^= 0x3C;
    const std::string file = write_image("restore.mfd", dump);
    same({"restore", file});
    same({"dump", "-o", work_dir() + "/dumped.mfd"});
    same_card();
}
