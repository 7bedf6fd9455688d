/*
 * The byte pipe to the PN532: one serial device, raw 8N1, no flow control.
 * The only place of the PN532 reader with system calls; serial_posix.cpp
 * (termios) or serial_win32.cpp (COM ports) implements it, CMake picks one.
 *
 * Every call that can wait takes a deadline and returns by it. Nothing
 * allocates or throws.
 */
#ifndef PN532_SERIAL_H
#define PN532_SERIAL_H

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pn532 {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline after_ms(long ms) { return Clock::now() + std::chrono::milliseconds(ms); }

/* How long `bytes` take on the wire at `baud`: 10 bits each (start, 8 data,
 * stop), rounded up to whole microseconds. */
inline std::chrono::microseconds wire_time(std::size_t bytes, int baud)
{
    return std::chrono::microseconds((static_cast<long long>(bytes) * 10 * 1000000 + baud - 1) / baud);
}

enum class OpenError : std::uint8_t {
    None,
    NotFound,   /* no such device */
    Busy,       /* another process (or handle) has it open */
    Denied,     /* no permission (Linux: not in the dialout group) */
    NotSerial,  /* the path names something that is not a terminal */
    BadBaud,    /* the device refused the line speed */
    Failed      /* anything else */
};

/* The rates rf_init accepts: 9600 to 921600 (the PN532's own up to 921600). */
bool supported_baud(int baud) noexcept;

/* Longest device name handled, terminator included. */
constexpr std::size_t MAX_DEVICE = 260;

/* The device opened for `port` when RFPN532_DEVICE is not set: Linux
 * /dev/ttyUSB<port - 1> for ports 1 to 99, Windows \\.\COM<port> for 1 to
 * 255. False for a port without one. */
bool default_device(int port, char *out, std::size_t capacity) noexcept;

/* The device RFPN532_DEVICE names, as open() takes it (on Windows a bare
 * "COM7" becomes "\\.\COM7"): 1 when it names one, 0 when it is unset or
 * empty, -1 when it is too long to be a device. */
int device_from_environment(char *out, std::size_t capacity) noexcept;

class SerialPort {
  public:
    SerialPort() noexcept = default;
    ~SerialPort() { close(); }
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    /* Opens `device` for this process alone (Linux: TIOCEXCL and an
     * exclusive flock, so a second opener fails with Busy; Windows: COM
     * ports are exclusive by themselves), raw, 8N1, at `baud`; anything
     * the line held before is dropped. */
    OpenError open(const char *device, int baud) noexcept;
    void close() noexcept;
    bool is_open() const noexcept;

    /* Changes the line speed once what was written has left. */
    bool set_baud(int baud) noexcept;

    /* Writes all `size` bytes by `deadline`; false when it fails or runs
     * out of time. */
    bool write(const std::uint8_t *data, std::size_t size, Deadline deadline) noexcept;

    /* Waits until `deadline` for bytes and returns as soon as some came:
     * how many (at most `capacity`), 0 when the deadline passed first, -1
     * when the device failed (unplugged). */
    long read(std::uint8_t *buffer, std::size_t capacity, Deadline deadline) noexcept;

    /* Drops whatever arrived and was not read. */
    void discard_input() noexcept;

  private:
    std::intptr_t handle_ = -1;
};

}  // namespace pn532

#endif
