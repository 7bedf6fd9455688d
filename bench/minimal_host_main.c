/* minimal_host: dumps the card of the simulated reader as hex lines on
 * stdout; the process that bench_dump starts beside `vesk dump`. */
#include <dlfcn.h>
#include <stdio.h>

#include "minimal_host.h"

int main(void) {
    /* Loaded by its path first, as vesk does, so that Vesk_RD's load of the
     * bare name finds it. */
    if (dlopen(VESK_SIM_PATH, RTLD_NOW | RTLD_GLOBAL) == NULL) {
        fprintf(stderr, "minimal_host: %s\n", dlerror());
        return 1;
    }
    return minimal_host_dump(stdout);
}
