#include <cctype>

#include "reader_file.h"

namespace vesk::reader_file {

const char *const kExpectedName = "RfReader.dll";

std::string problem(const std::string &path) {
    const std::string::size_type slash = path.find_last_of("/\\:");
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string lower = base, expected = kExpectedName;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char &c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == expected) return "";
    return path + " is named \"" + base + "\". Vesk_RD loads \"" + kExpectedName +
           "\" by that name, so it will not use this file: rename it to " + kExpectedName + ".";
}

}  // namespace vesk::reader_file
