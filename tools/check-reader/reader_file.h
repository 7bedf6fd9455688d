// Whether Vesk_RD's loader would pick up a given reader library file. A
// correct library under the wrong name (or without the SONAME
// libRfReader.so) loads fine by its path, yet Vesk_RD, which asks for the
// bare name, never matches it and loads nothing, or another reader.
#ifndef VESK_READER_FILE_H
#define VESK_READER_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk::reader_file {

// The name Vesk_RD loads on this platform.
extern const char *const kExpectedName;

enum class Soname { Found, None, NotElf, Malformed };

// Reads DT_SONAME from an ELF shared object held in memory (32 or 64 bit,
// either byte order). Pure: no I/O, any bytes are safe.
Soname elf_soname(const std::uint8_t *data, std::size_t size, std::string *soname);

// "" when Vesk_RD would find the library at `path` once it is loaded or
// placed where the loader looks; otherwise what is wrong and how to fix it.
std::string problem(const std::string &path);

}  // namespace vesk::reader_file

#endif
