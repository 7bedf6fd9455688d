// The serial seam on Windows: a COM port through CreateFile, SetCommState
// and SetCommTimeouts. A COM port has one opener at a time by itself.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial.h"

namespace pn532 {

namespace {

constexpr int kRates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Milliseconds left until `deadline`, rounded up, never 0 unless passed.
DWORD left_ms(Deadline deadline) noexcept
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const long long ms = std::chrono::duration_cast<std::chrono::microseconds>(left).count() / 1000 + 1;
    return ms > 60000 ? 60000 : static_cast<DWORD>(ms);
}

bool set_state(HANDLE h, int baud) noexcept
{
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb))
        return false;
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    return SetCommState(h, &dcb) != 0;
}

}  // namespace

bool supported_baud(int baud) noexcept
{
    for (int rate : kRates)
        if (rate == baud)
            return true;
    return false;
}

bool default_device(int port, char *out, std::size_t capacity) noexcept
{
    if (port < 1 || port > 255)
        return false;
    // The \\.\ form reaches COM10 and above too.
    const int n = std::snprintf(out, capacity, "\\\\.\\COM%d", port);
    return n > 0 && static_cast<std::size_t>(n) < capacity;
}

int device_from_environment(char *out, std::size_t capacity) noexcept
{
    char value[MAX_DEVICE];
    const DWORD length = GetEnvironmentVariableA("RFPN532_DEVICE", value, sizeof value);
    if (length == 0)
        return 0;
    if (length >= sizeof value)
        return -1;
    const bool bare = std::strncmp(value, "\\\\", 2) != 0;
    const int n = std::snprintf(out, capacity, "%s%s", bare ? "\\\\.\\" : "", value);
    return n > 0 && static_cast<std::size_t>(n) < capacity ? 1 : -1;
}

bool SerialPort::is_open() const noexcept { return handle_ != -1; }

OpenError SerialPort::open(const char *device, int baud) noexcept
{
    close();
    if (!supported_baud(baud))
        return OpenError::BadBaud;
    // No sharing: a second opener gets ERROR_ACCESS_DENIED.
    const HANDLE h = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return OpenError::NotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return OpenError::Busy;
        default:
            return OpenError::Failed;
        }
    }
    DCB probe;
    std::memset(&probe, 0, sizeof probe);
    probe.DCBlength = sizeof probe;
    if (!GetCommState(h, &probe)) {
        CloseHandle(h);
        return OpenError::NotSerial;
    }
    if (!set_state(h, baud)) {
        CloseHandle(h);
        return OpenError::BadBaud;
    }
    SetupComm(h, 1024, 1024);
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return OpenError::None;
}

void SerialPort::close() noexcept
{
    if (handle_ == -1)
        return;
    CloseHandle(handle_of(handle_));
    handle_ = -1;
}

bool SerialPort::set_baud(int baud) noexcept
{
    if (handle_ == -1 || !supported_baud(baud))
        return false;
    FlushFileBuffers(handle_of(handle_));  // what was written leaves first
    return set_state(handle_of(handle_), baud);
}

bool SerialPort::write(const std::uint8_t *data, std::size_t size, Deadline deadline) noexcept
{
    if (handle_ == -1)
        return false;
    const HANDLE h = handle_of(handle_);
    while (size > 0) {
        const DWORD wait = left_ms(deadline);
        if (wait == 0)
            return false;
        COMMTIMEOUTS t;
        std::memset(&t, 0, sizeof t);
        t.WriteTotalTimeoutConstant = wait;
        if (!SetCommTimeouts(h, &t))
            return false;
        DWORD written = 0;
        if (!WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr))
            return false;
        data += written;
        size -= written;
    }
    return true;
}

long SerialPort::read(std::uint8_t *buffer, std::size_t capacity, Deadline deadline) noexcept
{
    if (handle_ == -1)
        return -1;
    const HANDLE h = handle_of(handle_);
    for (;;) {
        const DWORD wait = left_ms(deadline);
        // MAXDWORD, MAXDWORD, n: what is there at once, else the first
        // bytes to arrive within n ms, else nothing.
        COMMTIMEOUTS t;
        std::memset(&t, 0, sizeof t);
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = wait ? MAXDWORD : 0;
        t.ReadTotalTimeoutConstant = wait;
        if (!SetCommTimeouts(h, &t))
            return -1;
        DWORD got = 0;
        if (!ReadFile(h, buffer, static_cast<DWORD>(capacity), &got, nullptr))
            return -1;
        if (got > 0)
            return static_cast<long>(got);
        if (wait == 0 || Clock::now() >= deadline)
            return 0;
    }
}

void SerialPort::discard_input() noexcept
{
    if (handle_ != -1)
        PurgeComm(handle_of(handle_), PURGE_RXCLEAR);
}

}  // namespace pn532
