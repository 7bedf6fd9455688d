// The PN532 frame parser and the answer readers over any bytes, split into
// pieces of any sizes: nothing may read or write out of bounds, every frame
// it reports must re-encode to a frame it reads back the same, and the
// answer readers must accept or refuse whatever an information frame holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commands.h"
#include "frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte: the parser's payload limit and the size of the pieces.
    const size_t limit = 1 + (data[0] * 37u) % pn532::MAX_PAYLOAD;
    const size_t piece = 1 + (data[0] & 0x0F);
    pn532::Parser parser(limit);
    size_t at = 1;
    while (at < size) {
        const size_t n = piece < size - at ? piece : size - at;
        // An exact-size copy, so a read past the piece is reported.
        std::vector<uint8_t> chunk(data + at, data + at + n);
        size_t used = 0;
        while (used < n) {
            const size_t step = parser.feed(chunk.data() + used, n - used);
            if (step == 0 || step > n - used) std::abort();
            used += step;
            if (parser.kind() != pn532::FrameKind::Information) continue;
            const std::vector<uint8_t> payload(parser.payload(), parser.payload() + parser.size());
            if (payload.empty() || payload.size() > limit) std::abort();
            std::vector<uint8_t> frame(pn532::frame_size(payload.size()));
            if (pn532::encode_frame(payload.data(), payload.size(), frame.data(), frame.size()) != frame.size())
                std::abort();
            pn532::Parser again;
            if (again.feed(frame.data(), frame.size()) != frame.size() - 1 ||
                again.kind() != pn532::FrameKind::Information || again.size() != payload.size() ||
                std::memcmp(again.payload(), payload.data(), payload.size()) != 0)
                std::abort();
            pn532::Target target;
            const int found = pn532::parse_target_list(payload.data(), payload.size(), &target);
            if (found < -1 || found > 1) std::abort();
            if (found == 1 && target.uid_size != 4 && target.uid_size != 7 && target.uid_size != 10) std::abort();
            uint8_t status = 0;
            const uint8_t *body = nullptr;
            size_t body_size = 0;
            if (pn532::parse_status(payload.data(), payload.size(), payload.size() > 1 ? payload[1] - 1 : 0, &status,
                                    &body, &body_size)) {
                if (status > pn532::STATUS_MASK || body + body_size != payload.data() + payload.size()) std::abort();
                (void)pn532::status_of(pn532::Op::Read, status);
            }
        }
        at += n;
    }
    return 0;
}
