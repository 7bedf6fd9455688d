// The serial seam on Linux and other POSIX systems: termios, raw, with
// non-blocking I/O and poll() for every wait.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial.h"
#include "termios_speed.h"

namespace pn532 {

namespace {

// Milliseconds left until `deadline`, rounded up, never negative.
int left_ms(Deadline deadline) noexcept
{
    // Rounds up by adding one whole millisecond, even when the time left is exact: 1500 µs gives 2
    // ms and 2000 µs gives 3 ms, so poll() never wakes just before the deadline. The 60000 cap
    // fits poll()'s int timeout; the read and write loops poll again after it.
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const long long ms = std::chrono::duration_cast<std::chrono::microseconds>(left).count() / 1000 + 1;
    return ms > 60000 ? 60000 : static_cast<int>(ms);
}

// Sets up a raw 8N1 line with no RTS/CTS or XON/XOFF. CLOCAL ignores the modem lines, so a board
// without carrier still talks.
bool configure(int fd, int baud) noexcept
{
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN and VTIME at 0, read() never waits in the driver. Every wait is done by poll()
    // against a deadline.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, termios_speed(baud)) != 0 || cfsetospeed(&t, termios_speed(baud)) != 0)
        return false;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

// A rate that termios_speed maps to B0 counts as unsupported.
bool supported_baud(int baud) noexcept { return termios_speed(baud) != B0; }

bool default_device(int port, char *out, std::size_t capacity) noexcept
{
    if (port < 1 || port > 99)
        return false;
    // Port 1 gives /dev/ttyUSB0. A name cut short by the capacity (n >= capacity) is refused, not
    // truncated.
    const int n = std::snprintf(out, capacity, "/dev/ttyUSB%d", port - 1);
    return n > 0 && static_cast<std::size_t>(n) < capacity;
}

int device_from_environment(char *out, std::size_t capacity) noexcept
{
    const char *value = std::getenv("RFPN532_DEVICE");
    if (!value || !*value)
        return 0;
    const std::size_t length = std::strlen(value);
    // The terminator needs one byte of its own, so a value exactly `capacity` long is already too
    // long. The memcpy copies length + 1 to bring the terminator along.
    if (length >= capacity)
        return -1;
    std::memcpy(out, value, length + 1);
    return 1;
}

bool SerialPort::is_open() const noexcept { return handle_ >= 0; }

OpenError SerialPort::open(const char *device, int baud) noexcept
{
    // Any device held before is closed first, so a failed open leaves the port closed.
    close();
    if (!supported_baud(baud))
        return OpenError::BadBaud;
    // O_NONBLOCK keeps open() from waiting on carrier and makes every later read and write return
    // at once.
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return OpenError::NotFound;
        case EACCES:
        case EPERM:
            return OpenError::Denied;
        case EBUSY:
            return OpenError::Busy;
        default:
            return OpenError::Failed;
        }
    }
    if (!isatty(fd)) {
        ::close(fd);
        return OpenError::NotSerial;
    }
    // One process at a time: flock holds against every opener that asks
    // (root included), TIOCEXCL against any other open() but root's.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        return why == EWOULDBLOCK ? OpenError::Busy : OpenError::Failed;
    }
    ioctl(fd, TIOCEXCL);
    if (!configure(fd, baud)) {
        // Exclusive mode is cleared before closing, the same way close() does it.
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        return OpenError::BadBaud;
    }
    // Drops bytes queued in both directions before the port is handed out.
    tcflush(fd, TCIOFLUSH);
    handle_ = fd;
    return OpenError::None;
}

void SerialPort::close() noexcept
{
    if (handle_ < 0)
        return;
    const int fd = static_cast<int>(handle_);
    ioctl(fd, TIOCNXCL);
    ::close(fd);  // the flock goes with it
    handle_ = -1;
}

bool SerialPort::set_baud(int baud) noexcept
{
    if (handle_ < 0 || !supported_baud(baud))
        return false;
    const int fd = static_cast<int>(handle_);
    termios t;
    const speed_t speed = termios_speed(baud);
    if (tcgetattr(fd, &t) != 0 || cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)
        return false;
    // TCSADRAIN applies the new speed only after pending output has been sent. This lets a frame
    // already written leave at the old speed.
    return tcsetattr(fd, TCSADRAIN, &t) == 0;
}

bool SerialPort::write(const std::uint8_t *data, std::size_t size, Deadline deadline) noexcept
{
    if (handle_ < 0)
        return false;
    const int fd = static_cast<int>(handle_);
    // A short write advances the pointer and retries at once. EAGAIN or EINTR waits for POLLOUT
    // for the time left, and false comes only once the deadline has passed.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        const int wait = left_ms(deadline);
        if (wait == 0)
            return false;
        pollfd writable = {fd, POLLOUT, 0};
        if (poll(&writable, 1, wait) < 0 && errno != EINTR)
            return false;
        if (writable.revents & (POLLERR | POLLNVAL))
            return false;
    }
    return true;
}

long SerialPort::read(std::uint8_t *buffer, std::size_t capacity, Deadline deadline) noexcept
{
    if (handle_ < 0)
        return -1;
    const int fd = static_cast<int>(handle_);
    for (;;) {
        // Reading before polling returns bytes already buffered without a wait.
        const ssize_t n = ::read(fd, buffer, capacity);
        if (n > 0)
            return static_cast<long>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return -1;  // EIO: the device went away
        const int wait = left_ms(deadline);
        if (wait == 0)
            return 0;
        pollfd readable = {fd, POLLIN, 0};
        const int ready = poll(&readable, 1, wait);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready > 0 && (readable.revents & (POLLERR | POLLNVAL)))
            return -1;
        // A hangup with nothing left to read means the device is gone. A hangup with POLLIN still
        // set lets the next read() collect the remaining data first.
        if (ready > 0 && (readable.revents & POLLHUP) && !(readable.revents & POLLIN))
            return -1;
    }
}

void SerialPort::discard_input() noexcept
{
    // Only the input queue is flushed, so output already written still goes out.
    if (handle_ >= 0)
        tcflush(static_cast<int>(handle_), TCIFLUSH);
}

}  // namespace pn532
