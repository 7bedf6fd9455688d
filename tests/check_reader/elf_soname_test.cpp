// The SONAME reader on small ELF files of both widths and byte orders, and
// on what is not a well-formed shared library (the fuzz target's seeds).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "reader_file.h"

using vesk::reader_file::Soname;

TEST(ElfSoname, ReadsOrRefusesEachFile) {
    const struct {
        const char *file;
        Soname result;
        const char *soname;
    } cases[] = {
        {"elf64le_soname", Soname::Found, "libRfReader.so"},
        {"elf32be_soname", Soname::Found, "libRfReader.so"},
        {"elf64_other_soname", Soname::Found, "libMyReader.so.1"},
        {"elf64_no_soname", Soname::None, ""},
        {"elf64_bad_strtab", Soname::Malformed, ""},
        {"elf64_truncated", Soname::Malformed, ""},
        {"not_elf", Soname::NotElf, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::ifstream in(std::string("elf_soname/") + c.file, std::ios::binary);
        ASSERT_TRUE(in) << "run from tests/fuzz";
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string soname;
        EXPECT_EQ(vesk::reader_file::elf_soname(bytes.data(), bytes.size(), &soname), c.result);
        EXPECT_EQ(soname, c.soname);
        // Every shorter prefix is refused or read, never overrun.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            std::string part;
            (void)vesk::reader_file::elf_soname(bytes.data(), n, &part);
        }
    }
}
