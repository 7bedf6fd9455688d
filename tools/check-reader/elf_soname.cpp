/*
 * Finds a shared library's soname by parsing an ELF image held in memory, without loading it.
 * elf_soname checks the identification bytes for class and byte order, then reads the program
 * headers through Image. It takes the first dynamic segment and scans its entries for the string
 * table address and the soname offset. The string table address is turned into a file offset
 * through the loadable segment that contains it, and the name is read up to its terminating zero.
 */
#include <cstring>

#include "reader_file.h"

namespace vesk::reader_file {

namespace {

// Bounds-checked reads in the file's own byte order.
class Image {
  public:
    // get does no bounds check of its own; callers must first confirm the range with has.
    Image(const std::uint8_t *data, std::size_t size, bool big) : data_(data), size_(size), big_(big) {}
    bool has(std::uint64_t offset, std::uint64_t length) const {
        // Written as length <= size_ - offset so no addition can wrap. With offset 10 and length
        // 2^64-1 on a 100-byte image, the check fails instead of overflowing.
        return offset <= size_ && length <= size_ - offset;
    }
    std::uint64_t get(std::uint64_t offset, int width) const {
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i) {
            // Little-endian reads start from the last byte: bytes 34 12 with width 2 give 0x1234,
            // while big-endian gives 0x3412.
            const std::uint64_t byte = data_[offset + static_cast<std::uint64_t>(big_ ? i : width - 1 - i)];
            v = v << 8 | byte;
        }
        return v;
    }
    const std::uint8_t *at(std::uint64_t offset) const { return data_ + offset; }
    std::size_t size() const { return size_; }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    bool big_;
};

constexpr std::uint32_t kPtLoad = 1, kPtDynamic = 2;
constexpr std::uint64_t kDtNull = 0, kDtStrtab = 5, kDtSoname = 14;

}  // namespace

Soname elf_soname(const std::uint8_t *data, std::size_t size, std::string *soname) {
    // Sixteen bytes cover the identification block. data[4] is the class (1 = 32-bit, 2 = 64-bit)
    // and data[5] the byte order (2 = big-endian).
    if (size < 16 || std::memcmp(data, "\x7f" "ELF", 4) != 0) return Soname::NotElf;
    const bool wide = data[4] == 2;
    if ((data[4] != 1 && data[4] != 2) || (data[5] != 1 && data[5] != 2)) return Soname::Malformed;
    const Image f(data, size, data[5] == 2);
    const int word = wide ? 8 : 4;
    const std::uint64_t header = wide ? 64 : 52;
    if (!f.has(0, header)) return Soname::Malformed;

    const std::uint64_t phoff = f.get(wide ? 32 : 28, word);
    const std::uint64_t phentsize = f.get(wide ? 54 : 42, 2);
    const std::uint64_t phnum = f.get(wide ? 56 : 44, 2);
    // These are the smallest program header sizes for each class. A larger phentsize is accepted;
    // a smaller one is malformed.
    const std::uint64_t min_entry = wide ? 56 : 32;
    // No program headers means no dynamic segment, and so no soname.
    if (phnum == 0) return Soname::None;
    if (phentsize < min_entry || !f.has(phoff, phentsize * phnum)) return Soname::Malformed;

    // Program headers: where the dynamic section lies, and the loaded
    // segments that map its string table's address to a file offset.
    std::uint64_t dyn_off = 0, dyn_size = 0;
    bool have_dynamic = false;
    // Maps a virtual address to a file offset through the first loadable segment whose file-backed
    // range contains it. The bound is filesz, so an address that exists only in memory does not
    // match.
    auto file_offset = [&](std::uint64_t address, std::uint64_t *offset) {
        for (std::uint64_t i = 0; i < phnum; ++i) {
            const std::uint64_t p = phoff + i * phentsize;
            if (f.get(p, 4) != kPtLoad) continue;
            const std::uint64_t off = f.get(p + (wide ? 8 : 4), word);
            const std::uint64_t vaddr = f.get(p + (wide ? 16 : 8), word);
            const std::uint64_t filesz = f.get(p + (wide ? 32 : 16), word);
            if (address >= vaddr && address - vaddr < filesz) {
                *offset = off + (address - vaddr);
                return true;
            }
        }
        return false;
    };
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::uint64_t p = phoff + i * phentsize;
        // Only the first dynamic segment is used.
        if (f.get(p, 4) != kPtDynamic) continue;
        dyn_off = f.get(p + (wide ? 8 : 4), word);
        dyn_size = f.get(p + (wide ? 32 : 16), word);
        have_dynamic = true;
        break;
    }
    if (!have_dynamic) return Soname::None;
    if (!f.has(dyn_off, dyn_size)) return Soname::Malformed;

    std::uint64_t strtab = 0, name = 0;
    bool have_strtab = false, have_name = false;
    const std::uint64_t entry = 2 * static_cast<std::uint64_t>(word);
    // Entries are two words each, 8 bytes for 32-bit and 16 for 64-bit. The scan stops at DT_NULL
    // or the segment's end, and a repeated tag keeps its last value.
    for (std::uint64_t d = dyn_off; d + entry <= dyn_off + dyn_size; d += entry) {
        const std::uint64_t tag = f.get(d, word);
        const std::uint64_t value = f.get(d + word, word);
        if (tag == kDtNull) break;
        if (tag == kDtStrtab) strtab = value, have_strtab = true;
        if (tag == kDtSoname) name = value, have_name = true;
    }
    if (!have_name) return Soname::None;
    std::uint64_t table = 0;
    if (!have_strtab || !file_offset(strtab, &table)) return Soname::Malformed;
    // Checks table + name against the size without adding them, so the sum cannot wrap.
    if (name > f.size() || table > f.size() - name) return Soname::Malformed;
    const std::uint64_t start = table + name;
    // The search runs only to the image's end, so an unterminated name, or one starting at the
    // very end, is malformed.
    const void *end = std::memchr(f.at(start), 0, f.size() - start);
    if (!end) return Soname::Malformed;
    soname->assign(reinterpret_cast<const char *>(f.at(start)),
                   static_cast<const std::uint8_t *>(end) - f.at(start));
    return Soname::Found;
}

}  // namespace vesk::reader_file
