// rfsim_child: the other processes of the card-file tests, each a host on
// Vesk_RD over the simulated reader with the card file of RFSIM_CARD. The
// exit status is 0 or the first failing step.
//
//   rfsim_child write BLOCK VALUE        log in to the block's sector, write VALUE to all 16 bytes
//   rfsim_child read BLOCK VALUE         log in, read, 0 when all 16 bytes are VALUE (else 4)
//   rfsim_child write-forever            every data block of sectors 1-15 with 1, 2, 3, ... until killed
//   rfsim_child writer TAG ROUNDS B...   ROUNDS times blocks B... of sectors 1-15 (writer_content)
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Vesk_RD.h"
#include "sim_support.h"

using namespace st;

namespace {

int login(int sector) { return Quen_Login_With_UserKey(sector, kFactoryKey.data(), 0); }

int write_block(int block, const Block &data) {
    if (Quen_ConnectVelm40(1, 9600) != 0) return 1;
    if (login(block / 4) != 0) return 2;
    if (Quen_WriteBlock(0, block, data.data()) != 0) return 3;
    Quen_CloseVelm40();
    return 0;
}

int read_block(int block, std::uint8_t value) {
    if (Quen_ConnectVelm40(1, 9600) != 0) return 1;
    if (login(block / 4) != 0) return 2;
    Block b{};
    if (Quen_ReadBlock(0, block, b.data()) != 0) return 3;
    return b == filled(value) ? 0 : 4;
}

int write_forever() {
    if (Quen_ConnectVelm40(1, 9600) != 0) return 1;
    for (unsigned v = 1;; ++v)
        for (int sector = 1; sector < 16; ++sector) {
            if (login(sector) != 0) return 2;
            for (int b = 0; b < 3; ++b) {
                const Block data = filled(static_cast<std::uint8_t>(v));
                if (Quen_WriteBlock(sector, b, data.data()) != 0) return 3;
            }
        }
}

int writer(std::uint8_t tag, int rounds, const std::vector<int> &offsets) {
    if (Quen_ConnectVelm40(1, 9600) != 0) return 1;
    for (int round = 1; round <= rounds; ++round)
        for (int sector = 1; sector < 16; ++sector) {
            if (login(sector) != 0) return 2;
            for (int b : offsets)
                if (Quen_WriteBlock(sector, b, writer_content(tag, round, sector * 4 + b).data()) != 0) return 3;
        }
    return 0;
}

int number(const char *text) { return static_cast<int>(std::strtol(text, nullptr, 0)); }

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 100;
    rf();  // by full path, before any connect
    const std::string action = argv[1];
    if (action == "write" && argc == 4) return write_block(number(argv[2]), filled(static_cast<std::uint8_t>(number(argv[3]))));
    if (action == "read" && argc == 4) return read_block(number(argv[2]), static_cast<std::uint8_t>(number(argv[3])));
    if (action == "write-forever" && argc == 2) return write_forever();
    if (action == "writer" && argc >= 5) {
        std::vector<int> offsets;
        for (int i = 4; i < argc; ++i) offsets.push_back(number(argv[i]));
        return writer(static_cast<std::uint8_t>(number(argv[2])), number(argv[3]), offsets);
    }
    return 100;
}
