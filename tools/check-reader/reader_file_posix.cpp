#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "reader_file.h"

namespace vesk::reader_file {

const char *const kExpectedName = "libRfReader.so";

std::string problem(const std::string &path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return path + " is not a regular file.";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + path;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string soname;
    const std::string fix = std::string(" Vesk_RD loads \"") + kExpectedName +
                            "\" by that name, so it will not use this file: link it with -Wl,-soname," +
                            kExpectedName + " (or set its SONAME with patchelf --set-soname " + kExpectedName + ").";
    switch (elf_soname(bytes.data(), bytes.size(), &soname)) {
    case Soname::Found:
        if (soname == kExpectedName) return "";
        return path + " has the SONAME \"" + soname + "\"." + fix;
    case Soname::None: return path + " has no SONAME." + fix;
    case Soname::NotElf: return path + " is not an ELF shared library.";
    case Soname::Malformed: break;
    }
    return path + " is not a well-formed ELF file.";
}

}  // namespace vesk::reader_file
