/*
 * Loads card image files and writes files whole. read_image_file reads every byte of the file and
 * lets Card::from_image decide whether the size makes a card. replace_file writes the data to the
 * path with ".tmp" appended, closes that file, then renames it over the target, so the target
 * changes only after a complete write.
 */
#include "mifare/image_file.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace mifare {

bool read_image_file(const std::string &path, Card *card)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Card::from_image(bytes.data(), bytes.size(), card) == RF_OK;
}

bool replace_file(const std::string &path, const void *data, std::size_t size)
{
    const std::string temporary = path + ".tmp";
    std::FILE *f = std::fopen(temporary.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose is checked as well as fwrite, because buffered bytes are only flushed at close and
    // that flush can fail.
    if (std::fclose(f) != 0 || !ok)
        return false;
#ifdef _WIN32
    // std::rename does not replace an existing file there.
    return MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(temporary.c_str(), path.c_str()) == 0;
#endif
}

}  // namespace mifare
