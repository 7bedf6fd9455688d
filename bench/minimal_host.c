/*
 * Makes Vesk_RD's calls in the order a dump needs: each sector's login before its four block
 * reads, and the halt and close only after the loop. A failed login or read is counted and
 * skipped, so the dump goes on to the rest of the card.
 */
#include "minimal_host.h"

#include "Vesk_RD.h"

int minimal_host_dump(FILE *out) {
    static const unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    unsigned char serial[VESK_SERIAL_SIZE], answer = 0, data[VESK_BLOCK_SIZE];
    int failed = 0;
    if (Quen_ConnectVelm40(1, 115200) != 0) return 1;
    /* Once connected, every return closes the reader first. */
    if (Quen_RequestCardExist(serial, &answer) != 0) {
        Quen_CloseVelm40();
        return 1;
    }
    for (int sector = 0; sector < 16; ++sector) {
        if (Quen_Login_With_UserKey(sector, key, 0) != 0) {
            ++failed;
            continue;
        }
        for (int block = 0; block < 4; ++block) {
            if (Quen_ReadBlock(sector, block, data) != 0) {
                ++failed;
                continue;
            }
            if (out == NULL) continue;
            /* Blocks are numbered across the card: sector 2, block 3 prints as block 11. */
            fprintf(out, "block %2d ", sector * 4 + block);
            for (int i = 0; i < VESK_BLOCK_SIZE; ++i) fprintf(out, " %02X", data[i]);
            fputc('\n', out);
        }
    }
    Quen_SleepCard();
    Quen_CloseVelm40();
    return failed != 0 ? 3 : 0;
}
