// vesk's key-list reader (--keys FILE): any text either gives keys, each
// once, that survive being written as a key list and read again, or is
// refused with a reason.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "files.h"

using namespace vesk::tool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<KeyBytes> keys;
    std::string error;
    if (!parse_key_list(text, &keys, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j)
            if (keys[i] == keys[j]) std::abort();
    std::vector<KeyBytes> again;
    if (!parse_key_list(format_key_list(keys, "round trip\n# of the fuzzer"), &again, &error) || again != keys)
        std::abort();
    return 0;
}
