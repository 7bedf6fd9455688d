// vesk-vpn532: a virtual PN532 with one Mifare Classic card, on a
// pseudo-terminal. It prints the terminal's path (the device a host opens,
// like /dev/pts/5) on its first line of output, or serves a terminal it is
// given, and answers PN532 frames until SIGTERM or SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mifare/image_file.h"
#include "serial.h"
#include "termios_speed.h"
#include "virtual_pn532.h"

namespace {

using Clock = std::chrono::steady_clock;

// Set only by on_signal and read by the main loop and write_all between polls; volatile
// sig_atomic_t lets a handler's store be seen there.
volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

// Settings from the command line. uid holds DEADBEEF until --uid replaces it, and uid_given
// records that --uid was typed, since only then does main pass the UID to the chip. fault_after
// and swap_after count answered commands, and swap_after stays -1 when no swap was asked for.
struct Options {
    std::string image;
    bool four_k = false;
    std::vector<std::uint8_t> uid = {0xDE, 0xAD, 0xBE, 0xEF};
    bool uid_given = false;
    std::string link;
    std::string serve;
    std::string report;
    std::string log;
    std::string save;
    bool wire_time = false;
    bool awake = false;
    bool no_card = false;
    vpn532::Fault fault = vpn532::Fault::None;
    long fault_after = 0;
    std::string swap_image;
    long swap_after = -1;
};

void usage()
{
    std::fprintf(stderr,
                 "usage: vesk-vpn532 [options]\n"
                 "  --image FILE          card image, 1024 (1K) or 4096 (4K) bytes\n"
                 "  --4k                  factory-fresh 4K card instead of 1K (no --image)\n"
                 "  --uid HEX             UID of a factory-fresh card, 8 hex digits (DEADBEEF), or 14 for a\n"
                 "                        7-byte UID the card answers with (any card)\n"
                 "  --no-card             an empty field\n"
                 "  --link PATH           also make PATH a symbolic link to the terminal\n"
                 "  --serve DEVICE        serve this terminal instead of a new pseudo-terminal\n"
                 "  --report FILE         frame and command counts, rewritten after every frame\n"
                 "  --log FILE            every frame in and out, one a line\n"
                 "  --save FILE           card image written on exit\n"
                 "  --wire-time           charge wire time: 10 bits per byte at the line speed\n"
                 "  --awake               start awake (as after a host's wake-up)\n"
                 "  --remove-after N      answer N commands, then the card leaves the field\n"
                 "  --silent-after N      answer N commands, then answer nothing\n"
                 "  --garbage-after N     answer N commands, then answer noise\n"
                 "  --swap-after N FILE   answer N commands, then the card of image FILE lies there instead\n");
}

// Reads pairs of hex digits as bytes, so "DEADBEEF" gives DE AD BE EF. Empty or odd-length text is
// refused before *bytes is touched.
bool parse_hex(const char *text, std::vector<std::uint8_t> *bytes)
{
    const std::size_t length = std::strlen(text);
    if (length == 0 || length % 2 != 0)
        return false;
    bytes->clear();
    for (std::size_t i = 0; i < length; i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        // Two digits and a terminator, so strtoul converts exactly one byte.
        const char byte[3] = {text[i], text[i + 1], 0};
        bytes->push_back(static_cast<std::uint8_t>(std::strtoul(byte, nullptr, 16)));
    }
    return true;
}

// Accepts only a whole non-negative decimal: "12" gives 12, while "", "12x", "-1" and values
// beyond long (errno ERANGE) are refused.
bool parse_count(const char *text, long *value)
{
    char *end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *value >= 0;
}

// When an option is repeated, the last one wins, because each match overwrites the field.
bool parse(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--4k") {
            o->four_k = true;
        } else if (arg == "--wire-time") {
            o->wire_time = true;
        } else if (arg == "--awake") {
            o->awake = true;
        } else if (arg == "--no-card") {
            o->no_card = true;
        } else if (!has_value) {
            return false;
        } else if (arg == "--image") {
            o->image = argv[++i];
        } else if (arg == "--uid") {
            if (!parse_hex(argv[++i], &o->uid) || (o->uid.size() != 4 && o->uid.size() != 7))
                return false;
            o->uid_given = true;
        } else if (arg == "--link") {
            o->link = argv[++i];
        } else if (arg == "--serve") {
            o->serve = argv[++i];
        } else if (arg == "--report") {
            o->report = argv[++i];
        } else if (arg == "--log") {
            o->log = argv[++i];
        } else if (arg == "--save") {
            o->save = argv[++i];
        } else if (arg == "--swap-after") {
            // The option needs two more arguments, a count and a file, so i + 2 must still be an
            // index into argv.
            if (i + 2 >= argc || !parse_count(argv[++i], &o->swap_after))
                return false;
            o->swap_image = argv[++i];
        } else if (arg == "--remove-after" || arg == "--silent-after" || arg == "--garbage-after") {
            if (!parse_count(argv[++i], &o->fault_after))
                return false;
            // Only one fault is kept: a later --remove-after, --silent-after or --garbage-after
            // replaces both the kind and the count of an earlier one.
            o->fault = arg == "--remove-after"   ? vpn532::Fault::RemoveCard
                       : arg == "--silent-after" ? vpn532::Fault::Silent
                                                 : vpn532::Fault::Garbage;
        } else {
            return false;
        }
    }
    return true;
}

// Without --image this builds a factory-fresh 1K or 4K card. For a 7-byte UID the pointer starts
// at byte 3, so the card gets the last four bytes: 04 11 22 33 44 55 66 gives 33 44 55 66. With
// --image the file decides the card, and --4k has no effect.
bool load_card(const Options &o, mifare::Card *card)
{
    if (o.image.empty()) {
        const std::uint8_t *uid = o.uid.size() == 4 ? o.uid.data() : o.uid.data() + 3;
        *card = mifare::Card(o.four_k ? mifare::CardType::Classic4K : mifare::CardType::Classic1K, uid);
        return true;
    }
    return mifare::read_image_file(o.image, card);
}

// Adds the count of misrated bytes and the current line speed to the chip's counts. If the write
// fails, the error goes to stderr and serving goes on.
void report(const Options &o, const vpn532::VirtualPn532 &chip, unsigned long misrated)
{
    if (o.report.empty())
        return;
    std::string text = vpn532::format_counts(chip.counts());
    text += "misrated_bytes=" + std::to_string(misrated) + "\n";
    text += "line_baud=" + std::to_string(chip.line_baud()) + "\n";
    if (!mifare::replace_file(o.report, text.data(), text.size()))
        std::fprintf(stderr, "vesk-vpn532: cannot write %s\n", o.report.c_str());
}

// The logger callback. Its context is the FILE that main opened, and the flush after each line
// keeps the log current even if the process is killed.
void log_line(void *context, char direction, const std::string &text)
{
    std::FILE *f = static_cast<std::FILE *>(context);
    std::fprintf(f, "%c %s\n", direction, text.c_str());
    std::fflush(f);
}

// VMIN and VTIME of zero make read return at once with whatever has arrived, possibly nothing.
// CLOCAL ignores the modem lines and CREAD turns on the receiver. Both directions get the same
// speed.
bool make_raw(int fd, int baud)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, pn532::termios_speed(baud));
    cfsetospeed(&t, pn532::termios_speed(baud));
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Loops until all n bytes are written. EINTR or EAGAIN waits up to 100 ms for room and retries,
// unless a stop was signalled. Any other error, or a write of zero bytes, returns false.
bool write_all(int fd, const std::uint8_t *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd writable = {fd, POLLOUT, 0};
            poll(&writable, 1, 100);
            if (g_stop)
                return false;
            continue;
        }
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    // Bad options and unreadable images exit with 2. Terminal, link and save failures exit with 1.
    if (!parse(argc, argv, &options)) {
        usage();
        return 2;
    }
    const std::uint8_t zero_uid[mifare::UID_SIZE] = {};
    mifare::Card initial(mifare::CardType::Classic1K, zero_uid);
    if (!load_card(options, &initial)) {
        std::fprintf(stderr, "vesk-vpn532: %s is not a 1024- or 4096-byte card image\n", options.image.c_str());
        return 2;
    }
    vpn532::VirtualPn532 chip(initial, options.uid_given ? options.uid.data() : nullptr,
                              options.uid_given ? options.uid.size() : 0);
    if (options.awake)
        chip.wake();
    if (options.no_card)
        chip.remove_card();
    if (options.fault != vpn532::Fault::None)
        chip.set_fault(options.fault, options.fault_after);
    // A count of 0 is allowed by parse_count, so only the default of -1 means no swap.
    if (options.swap_after >= 0) {
        mifare::Card other = initial;
        if (!mifare::read_image_file(options.swap_image, &other)) {
            std::fprintf(stderr, "vesk-vpn532: %s is not a 1024- or 4096-byte card image\n", options.swap_image.c_str());
            return 2;
        }
        chip.swap_card(other, options.swap_after);
    }

    std::FILE *log = nullptr;
    if (!options.log.empty()) {
        // Opened for appending, so successive runs add to one log.
        log = std::fopen(options.log.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "vesk-vpn532: cannot write %s\n", options.log.c_str());
            return 2;
        }
        chip.set_logger(log_line, log);
    }

    // The line: a new pseudo-terminal (we keep its other end open, so it
    // stays usable between hosts), or the terminal we were given.
    int fd = -1, keep = -1;
    std::string path;
    bool pty = options.serve.empty();
    if (pty) {
        fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || !ptsname(fd)) {
            std::perror("vesk-vpn532: posix_openpt");
            return 1;
        }
        path = ptsname(fd);
        keep = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Termios settings are shared by both ends of a pseudo-terminal. So this raw 115200
        // setting is where the line starts, and tcgetattr on fd later reads whatever speed a host
        // has set since.
        if (keep < 0 || !make_raw(keep, 115200)) {
            std::perror("vesk-vpn532: opening the terminal");
            return 1;
        }
    } else {
        path = options.serve;
        // Without O_NONBLOCK, opening a serial device can wait for carrier. The device's speed
        // then follows the chip's line speed.
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || !make_raw(fd, chip.line_baud())) {
            std::perror(("vesk-vpn532: " + path).c_str());
            return 1;
        }
    }
    // The pseudo-terminal's master side is made non-blocking too, so read and write in the loop
    // never wait. All waiting happens in poll.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (!options.link.empty()) {
        // Whatever is at the link path is removed first, so symlink does not fail with EEXIST. The
        // link is removed again on exit.
        unlink(options.link.c_str());
        if (symlink(path.c_str(), options.link.c_str()) != 0) {
            std::perror(("vesk-vpn532: link " + options.link).c_str());
            return 1;
        }
    }

    struct sigaction action {};
    action.sa_handler = on_signal;  // no SA_RESTART: a blocked poll returns
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // With SIGPIPE ignored, a write to a vanished peer fails inside write_all instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);

    unsigned long misrated = 0;
    report(options, chip, misrated);
    // The report is already written when this first line of output, the device path, is flushed
    // for whoever started the process.
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    // These are the earliest times the receive and transmit directions of the line are free. They
    // only pace output under --wire-time.
    Clock::time_point rx_free = Clock::now(), tx_free = rx_free;
    std::vector<std::vector<std::uint8_t>> out;
    std::uint8_t buffer[512];
    while (!g_stop) {
        pollfd readable = {fd, POLLIN, 0};
        // The 100 ms timeout means g_stop is checked at least ten times a second even when no
        // signal interrupts poll.
        const int ready = poll(&readable, 1, 100);
        if (ready <= 0)
            continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A zero-length read, or an error other than EINTR or EAGAIN, sleeps 20 ms so a line that
        // keeps polling readable does not spin.
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // no host on the line
            continue;
        }
        const Clock::time_point now = Clock::now();
        const int baud = chip.line_baud();
        // A host at another speed than the chip's sends only framing errors.
        if (pty) {
            termios t{};
            // While a switch waits for the host's ACK, either speed passes.
            const speed_t host = tcgetattr(fd, &t) == 0 ? cfgetospeed(&t) : B0;
            // Bytes at a speed other than the chip's are counted as misrated and never reach the
            // chip. For example, a host at 9600 talking to a chip at 115200 only adds to misrated.
            // This check runs only on a pseudo-terminal, since no hardware there garbles them.
            if (host != pn532::termios_speed(baud) &&
                (!chip.pending_baud() || host != pn532::termios_speed(chip.pending_baud()))) {
                misrated += static_cast<unsigned long>(n);
                report(options, chip, misrated);
                continue;
            }
        }
        out.clear();
        chip.receive(buffer, static_cast<std::size_t>(n), &out);
        // The received bytes occupy the line for their wire time, counted from the later of now
        // and the previous end. At 10 bits a byte, 12 bytes at 115200 take about 1.04 ms.
        rx_free = std::max(rx_free, now) + pn532::wire_time(static_cast<std::size_t>(n), baud);
        // A reply can start neither before the request has finished arriving nor before earlier
        // replies have gone out.
        Clock::time_point start = std::max(rx_free, tx_free);
        report(options, chip, misrated);
        for (const auto &chunk : out) {
            // Each chunk is written when its own wire time from start has passed, and the next
            // chunk starts there. So chunks follow back to back as on a real line.
            if (options.wire_time) {
                tx_free = start + pn532::wire_time(chunk.size(), baud);
                std::this_thread::sleep_until(tx_free);
                start = tx_free;
            }
            if (!write_all(fd, chunk.data(), chunk.size()))
                break;
        }
        // Without --wire-time both clocks restart at now, so no timing backlog builds up.
        if (!options.wire_time)
            rx_free = tx_free = Clock::now();
        // baud was read before receive, so a speed change made by this frame applies to the served
        // device only after its replies went out at the old speed.
        if (!pty && chip.line_baud() != baud)
            make_raw(fd, chip.line_baud());
    }
    // A last report after the loop holds the counts of the final frames.
    report(options, chip, misrated);
    if (!options.link.empty())
        unlink(options.link.c_str());
    if (keep >= 0)
        close(keep);
    close(fd);
    if (log)
        std::fclose(log);
    if (!options.save.empty()) {
        // The buffer fits the larger 4K image, but only image_size() bytes are saved, so a 1K
        // card's file holds just its own image.
        std::uint8_t image[mifare::IMAGE_SIZE_4K];
        chip.card().export_image(image, sizeof image);
        if (!mifare::replace_file(options.save, image, chip.card().image_size())) {
            std::fprintf(stderr, "vesk-vpn532: cannot write %s\n", options.save.c_str());
            return 1;
        }
    }
    return 0;
}
