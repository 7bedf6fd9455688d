// vesk's .eml reader: any text is read or refused with a reason, and what
// is read survives every writer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dump_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    vesk::tool::DumpImage image;
    std::string error;
    if (!vesk::tool::parse_eml(text, &image, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    check_round_trips(image);
    return 0;
}
