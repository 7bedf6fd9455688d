// The dump readers' shared property: what one reader accepts, every writer
// turns into a file that the readers read back to the same image (raw only
// when the image is complete, since raw can't mark unknown bytes).
#ifndef VESK_FUZZ_DUMP_FUZZ_COMMON_H
#define VESK_FUZZ_DUMP_FUZZ_COMMON_H

#include <cstdlib>
#include <string>

#include "files.h"

inline void check_round_trips(const vesk::tool::DumpImage &image) {
    using namespace vesk::tool;
    if (image.bytes.size() != mifare::image_size(image.type) || image.known.size() != image.bytes.size()) std::abort();
    for (DumpFormat f : {DumpFormat::Raw, DumpFormat::Eml, DumpFormat::Json}) {
        if (f == DumpFormat::Raw && !image.complete()) continue;
        DumpImage back;
        DumpFormat seen;
        std::string error;
        if (!parse_dump(format_dump(image, f), &back, &seen, &error)) std::abort();
        if (seen != f || back.type != image.type || back.known != image.known) std::abort();
        for (std::size_t i = 0; i < image.bytes.size(); ++i)
            if (image.known[i] && back.bytes[i] != image.bytes[i]) std::abort();
    }
}

#endif
