// A peer nobody here wrote checks the virtual PN532: libnfc's nfc-list and
// nfc-mfclassic (Debian's libnfc-bin) over the same pseudo-terminal. Their
// dump of the card must be the card image. nfc-mfclassic exits 0 even when
// a block failed, so its output is read too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mifare/card.h"
#include "pn532_fixture.h"

namespace {

const std::uint8_t kUid[4] = {0x5E, 0x6F, 0x70, 0x81};

class Libnfc : public pn::Pn532Test {
  protected:
    void SetUp() override
    {
        pn::Pn532Test::SetUp();
        nfc_list_ = pn::find_program("nfc-list");
        nfc_mfclassic_ = pn::find_program("nfc-mfclassic");
        if (nfc_list_.empty() || nfc_mfclassic_.empty())
            PN_UNAVAILABLE("libnfc's tools are not installed (apt-get install libnfc-bin)");
    }
    std::vector<std::string> env() const { return {"LIBNFC_DEVICE=pn532_uart:" + chip_.device()}; }
    std::string nfc_list_, nfc_mfclassic_;
};

}  // namespace

TEST_F(Libnfc, NfcListFindsTheCard)
{
    for (const bool four_k : {false, true}) {
        start_chip({"--image", write_image("card.mfd", pn::patterned_image(four_k, kUid, false))});
        const pn::RunResult r = pn::run({nfc_list_}, env(), work_dir(), true);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("1 ISO14443A passive target(s) found"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("UID (NFCID1): 5e  6f  70  81"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(four_k ? "ATQA (SENS_RES): 00  02" : "ATQA (SENS_RES): 00  04"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(four_k ? "SAK (SEL_RES): 18" : "SAK (SEL_RES): 08"), std::string::npos) << r.out;
        EXPECT_EQ(chip_.count("bad_in"), 0);
        EXPECT_EQ(chip_.count("power_down"), 1) << "libnfc's close";
        chip_.stop();
    }
}

struct DumpCase {
    const char *name;
    bool four_k;
    int blocks;
};

class LibnfcDump : public Libnfc, public ::testing::WithParamInterface<DumpCase> {
  protected:
    void check_dump(const pn::Bytes &image, const std::string &keys);
};

void PrintTo(const DumpCase &c, std::ostream *os) { *os << c.name; }

// With the card's keys as its keys file (nfc-mfclassic's usual way), the
// dump is the image; without one, it finds the keys A itself among its
// defaults and writes key B as zeros (it takes key B from its keys only).
TEST_P(LibnfcDump, NfcMfclassicReadsTheImage)
{
    // Sector 2 (and 35 on a 4K) keyed with A0A1A2A3A4A5, one of the keys
    // nfc-mfclassic tries after FFFFFFFFFFFF.
    const pn::Bytes image = pn::patterned_image(GetParam().four_k, kUid, false);
    const std::string card = write_image("card.mfd", image);
    start_chip({"--image", card});
    for (const bool keys_file : {true, false}) {
        SCOPED_TRACE(keys_file ? "with the card's keys" : "with its default keys");
        pn::Bytes expected = image;
        if (!keys_file)
            for (std::size_t trailer = 0; trailer < expected.size(); trailer += 16)
                if (mifare::is_trailer(GetParam().four_k ? mifare::CardType::Classic4K : mifare::CardType::Classic1K,
                                       static_cast<int>(trailer / 16)))
                    std::fill(expected.begin() + static_cast<long>(trailer) + 10,
                              expected.begin() + static_cast<long>(trailer) + 16, 0);
        check_dump(expected, keys_file ? card : "");
    }
    EXPECT_EQ(chip_.count("bad_in"), 0);
}

void LibnfcDump::check_dump(const pn::Bytes &image, const std::string &keys)
{
    const std::string out = work_dir() + "/libnfc.mfd";
    std::remove(out.c_str());
    std::vector<std::string> argv = {nfc_mfclassic_, "r", "a", "u", out};
    if (!keys.empty())
        argv.push_back(keys);
    const pn::RunResult r = pn::run(argv, env(), work_dir(), true);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string done = "Done, " + std::to_string(GetParam().blocks) + " of " +
                             std::to_string(GetParam().blocks) + " blocks read.";
    EXPECT_NE(r.out.find(done), std::string::npos) << r.out << r.err;
    const pn::Bytes dump = pn::read_file(out);
    ASSERT_EQ(dump.size(), image.size());
    for (std::size_t block = 0; block < image.size() / 16; ++block)
        EXPECT_EQ(pn::hex(dump.data() + block * 16, 16), pn::hex(image.data() + block * 16, 16)) << "block " << block;
}

// No 4K: libnfc 1.8.0's nfc-mfclassic first tries to write block 0 of a
// card with SAK 18 (its "DirectWrite" probe); the card refuses, drops to
// idle as a real one does, and nfc-mfclassic authenticates without
// selecting it again, so every sector fails, on a real card as here.
INSTANTIATE_TEST_SUITE_P(Pn532, LibnfcDump, ::testing::Values(DumpCase{"Classic1K", false, 64}),
                         [](const ::testing::TestParamInfo<DumpCase> &info) { return std::string(info.param.name); });
