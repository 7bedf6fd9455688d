/* The binding to the reader library and the reader handle, shared by every
 * reader and card operation. */
#ifndef VESK_READER_BINDING_H
#define VESK_READER_BINDING_H

#include "frame/last_error.h"
#include "frame/messages.h"
#include "frame/rf_api.h"
#include "platform/platform.h"

// Hidden in declarations too, not only in definitions: the compiler then
// reaches these directly instead of through the GOT.
#pragma GCC visibility push(hidden)
namespace vesk {

struct ReaderBinding {
    platform::Module module = nullptr;  // non-null exactly when all twelve were found
    void *entry[kEntryCount] = {};
};

extern ReaderBinding g_binding;
extern int g_reader_handle;

inline bool bound() noexcept { return g_binding.module != nullptr; }

template <typename Fn>
inline Fn entry(EntryIndex index) noexcept {
    return reinterpret_cast<Fn>(g_binding.entry[index]);
}

/* Records (-1, "串口%d未打开" with the handle) and returns -1: the answer of
 * every operation that finds no open reader to call. */
int fail_not_open() noexcept;

/* Anticollision then selection of the card it names: the step that card
 * detection and login share. Records (s, "读卡器感应区没有卡") and returns -2
 * when rf_anticoll fails, records (s, "选卡失败!") and returns s when rf_select
 * fails; on 0 the answer byte is in *answer. Inline, so that login, in its
 * own file, pays no extra call for it. */
inline int select_card(unsigned char *answer) noexcept {
    unsigned int value = 0;
    int status = entry<rf_anticoll_fn>(kRfAnticoll)(g_reader_handle, 0, &value);
    if (status != 0) {
        record_failure(status, msg::kNoCardInField);
        return VESK_E_BIND;
    }
    *answer = 0;
    status = entry<rf_select_fn>(kRfSelect)(g_reader_handle, value, answer);
    if (status != 0) return record_failure(status, msg::kSelectFailed);
    return 0;
}

}  // namespace vesk
#pragma GCC visibility pop

#endif
