/* The smallest host that dumps a 1K card through Vesk_RD: the yardstick for
 * what the vesk command adds on top of the same calls. */
#ifndef VESK_BENCH_MINIMAL_HOST_H
#define VESK_BENCH_MINIMAL_HOST_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Connects on port 1, detects the card, logs in to each of the 16 sectors
 * with the factory key A and reads its 4 blocks, halts the card and closes:
 * 84 calls into Vesk_RD. Each block read goes to `out` as one line of hex
 * (nothing when `out` is null). Returns 0, 1 when connecting or detecting
 * failed, 3 when some sector or block failed. */
int minimal_host_dump(FILE *out);

#ifdef __cplusplus
}
#endif

#endif
