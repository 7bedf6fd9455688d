/* The process-wide last-error record and the MF status word. */
#ifndef VESK_FRAME_LAST_ERROR_H
#define VESK_FRAME_LAST_ERROR_H

#include <cstdarg>

// Hidden in declarations too, not only in definitions: the compiler then
// reaches these directly instead of through the GOT.
#pragma GCC visibility push(hidden)
namespace vesk {

inline constexpr int kMessageSize = 1024;

/* Formats into the record; the shared body of SetLastErrMsg and every
 * failure path. Returns `code`. */
int record_failure_v(int code, const char *format, va_list args) noexcept;
int record_failure(int code, const char *format, ...) noexcept;

}  // namespace vesk
#pragma GCC visibility pop

#endif
