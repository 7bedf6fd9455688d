// The virtual PN532 over any host bytes: every chunk it sends must be one
// well-formed frame (an ACK, the error frame or an answer from the chip),
// and it must never read past what it was given.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "frame.h"
#include "mifare/card.h"
#include "virtual_pn532.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t uid[mifare::UID_SIZE] = {0x12, 0x34, 0x56, 0x78};
    const uint8_t uid7[7] = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // The first byte: 4K or 1K, a 7-byte UID, awake or asleep, piece size.
    const bool big = data[0] & 1, seven = data[0] & 2, awake = data[0] & 4;
    const size_t piece = 1 + (data[0] >> 3);
    vpn532::VirtualPn532 chip(mifare::Card(big ? mifare::CardType::Classic4K : mifare::CardType::Classic1K, uid),
                              seven ? uid7 : nullptr, seven ? 7 : 0);
    if (awake) chip.wake();
    std::vector<std::vector<uint8_t>> out;
    size_t at = 1;
    while (at < size) {
        const size_t n = piece < size - at ? piece : size - at;
        std::vector<uint8_t> chunk(data + at, data + at + n);
        out.clear();
        chip.receive(chunk.data(), chunk.size(), &out);
        for (const auto &frame : out) {
            pn532::Parser parser;
            if (parser.feed(frame.data(), frame.size()) + 1 < frame.size()) std::abort();
            const pn532::FrameKind kind = parser.kind();
            if (kind == pn532::FrameKind::Information) {
                if (parser.payload()[0] != pn532::TFI_PN532) std::abort();
            } else if (kind != pn532::FrameKind::Ack && kind != pn532::FrameKind::Error) {
                std::abort();
            }
        }
        at += n;
    }
    if (chip.counts().bytes_in != size - 1) std::abort();
    return 0;
}
