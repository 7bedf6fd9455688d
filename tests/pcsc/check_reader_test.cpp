// vesk-check-reader against the PC/SC reader library, through pcscd and the
// virtual card: the same contract as the simulated reader, with the one
// difference the checker's table allows (no halt command of its own).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "mifare/card.h"
#include "pcsc_fixture.h"
#include "support/os.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A card whose sectors 0 and 1 take key B as a key.
Bytes key_b_card() {
    const std::uint8_t uid[4] = {0x5E, 0x6F, 0x70, 0x81};
    mifare::Card card(mifare::CardType::Classic1K, uid);
    Bytes image(card.image_size());
    card.export_image(image.data(), image.size());
    const std::uint8_t conditions[4] = {0, 0, 0, 3};
    for (int sector : {0, 1}) {
        unsigned char *t = image.data() + mifare::trailer_of_sector(mifare::CardType::Classic1K, sector) * 16;
        for (int i = 0; i < 6; ++i) t[i] = t[10 + i] = 0xFF;
        mifare::encode_access_bits(conditions, t + 6);
    }
    return image;
}

class CheckPcscReader : public pt::PcscTest {};

}  // namespace

TEST_F(CheckPcscReader, PassesWithItsOneAllowedDifference) {
    const Bytes image = key_b_card();
    const std::string saved = work_dir() + "/saved.mfd";
    insert_card({"--image", write_image("card.mfd", image), "--save", saved});
    const pt::RunResult r = pt::run({vt::os::built_path(VESK_CHECK_READER), pt::reader_path(), "--port", std::to_string(reader_port()),
                                     "--write-test", "1"},
                                    {}, work_dir());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::istringstream in(r.out);
    int cases = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string result, name;
        if (!(words >> result >> name) || (result != "pass" && result != "FAIL" && result != "skip")) continue;
        ++cases;
        const bool differs = name == "idle-request-after-halt";
        EXPECT_EQ(result, differs ? "skip" : "pass") << line;
        if (differs) {
            EXPECT_NE(line.find("allowed: a reader without a halt command of its own"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(cases, 20) << r.out;
    card_.stop();
    EXPECT_EQ(read_file(saved), image) << "the write test must put back what was there";
}
