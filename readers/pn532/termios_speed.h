/*
 * The termios constant of a line speed, for the POSIX serial seam and the
 * virtual PN532's pseudo-terminal. B0 for a rate the PN532 does not know.
 */
#ifndef PN532_TERMIOS_SPEED_H
#define PN532_TERMIOS_SPEED_H

#include <termios.h>

namespace pn532 {

inline speed_t termios_speed(int baud) noexcept
{
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
    }
}

}  // namespace pn532

#endif
