// The SONAME reader over any bytes: vesk and the checker run it on whatever
// file a user names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "reader_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string soname;
    if (vesk::reader_file::elf_soname(data, size, &soname) == vesk::reader_file::Soname::Found && soname.size() > size)
        __builtin_trap();
    return 0;
}
