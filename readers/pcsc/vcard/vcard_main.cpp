// vesk-vcard: lays a virtual Mifare Classic card on the vpcd virtual reader.
// It connects to vpcd's TCP port and answers its messages (2-byte big-endian
// length, then that many bytes) until vpcd hangs up or SIGTERM/SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mifare/image_file.h"
#include "vcard_options.h"
#include "virtual_card.h"

namespace {

// Set by on_signal. connect_to, read_exactly and send_message check it, so SIGTERM or SIGINT ends
// serving and main still writes the report and the saved image.
volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

// The card options (image, report, save, ATR, disconnect count) live in card and are parsed by
// vcard::parse_card_option.
struct Options {
    std::string host = "127.0.0.1";
    int port = 35963;
    long connect_timeout_ms = 10000;
    vcard::CardOptions card;
};

void usage()
{
    std::fprintf(stderr,
                 "usage: vesk-vcard [options]\n"
                 "  --host ADDR             vpcd address (127.0.0.1)\n"
                 "  --port N                vpcd port (35963: the first vpcd reader)\n"
                 "  --image FILE            card image, 1024 (1K) or 4096 (4K) bytes\n"
                 "  --4k                    factory-fresh 4K card instead of 1K (no --image)\n"
                 "  --uid HEX8              UID of a factory-fresh card (DEADBEEF)\n"
                 "  --atr HEX               present this ATR instead (a card of another kind)\n"
                 "  --report FILE           command counts, rewritten before every answer\n"
                 "  --save FILE             card image written on exit\n"
                 "  --disconnect-after N    answer N APDUs, then hang up on the next (card removed)\n"
                 "  --connect-timeout MS    how long to retry reaching vpcd (10000)\n");
}

// Each argument goes to vcard::parse_card_option first. A negative result rejects the command
// line, and a positive one moves on to the next argument. Zero leaves the argument to the host,
// port and timeout options here.
bool parse(int argc, char **argv, Options *o)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const int card = vcard::parse_card_option(args, &i, &o->card);
        if (card < 0)
            return false;
        if (card > 0)
            continue;
        const std::string &arg = args[i];
        // Every option handled here takes a value, so one with nothing after it fails, as does an
        // unknown option.
        if (i + 1 >= args.size())
            return false;
        if (arg == "--host")
            o->host = args[++i];
        else if (arg == "--port")
            o->port = std::atoi(args[++i].c_str());
        else if (arg == "--connect-timeout")
            o->connect_timeout_ms = std::atol(args[++i].c_str());
        else
            return false;
    }
    // A port that atoi cannot read becomes 0, so it fails here as well.
    return o->port > 0 && o->port < 65536;
}

// Rewrites the --report file with the card's command counts. serve calls it after every answer,
// and main calls it before connecting and after serving. A failed write is only logged, and
// serving goes on.
void report(const Options &o, const vcard::VirtualCard &card)
{
    if (o.card.report.empty())
        return;
    const std::string text = vcard::format_counts(card.counts());
    if (!mifare::replace_file(o.card.report, text.data(), text.size()))
        std::fprintf(stderr, "vesk-vcard: cannot write %s\n", o.card.report.c_str());
}

// Opens a fresh socket for each attempt and retries every 50 ms until vpcd accepts, the timeout
// passes or a stop signal arrives. With a timeout of 0 or less, one attempt is made. Returns -1
// when the host is not an IPv4 literal, when socket fails, on timeout or on stop.
int connect_to(const Options &o)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(o.port));
    if (inet_pton(AF_INET, o.host.c_str(), &address.sin_addr) != 1)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.connect_timeout_ms);
    while (!g_stop) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            const int one = 1;
            // With Nagle off, each answer frame leaves at once rather than waiting for vpcd to
            // acknowledge earlier bytes.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// False on end of stream, error or stop signal.
bool read_exactly(int fd, std::uint8_t *buffer, std::size_t size)
{
    // recv may deliver only part of the bytes, so this loops until size bytes have arrived.
    while (size > 0) {
        // vpcd writes a message's length and its bytes separately; acknowledging
        // at once keeps Nagle on its side from holding the bytes back ~40 ms.
        const int one = 1;
        // On Linux quick-ack mode does not persist, so it is set again before every wait.
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        // A stop signal may land outside recv; look at the flag regularly.
        pollfd readable = {fd, POLLIN, 0};
        // Waiting at most 100 ms bounds how long a stop goes unnoticed. A quiet connection or an
        // interrupted poll just waits again.
        const int ready = poll(&readable, 1, 100);
        if (g_stop)
            return false;
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        const ssize_t n = recv(fd, buffer, size, 0);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR && !g_stop)
                continue;
            return false;
        }
        buffer += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Frames data as vpcd expects: an 18-byte answer goes out as 00 12 followed by the bytes. size
// must be at most vcard::RESPONSE_MAX, the room left in frame. The send loop resumes after partial
// writes.
bool send_message(int fd, const std::uint8_t *data, std::size_t size)
{
    std::uint8_t frame[2 + vcard::RESPONSE_MAX];
    frame[0] = static_cast<std::uint8_t>(size >> 8);
    frame[1] = static_cast<std::uint8_t>(size);
    std::memcpy(frame + 2, data, size);
    std::size_t left = size + 2;
    const std::uint8_t *p = frame;
    while (left > 0) {
        // MSG_NOSIGNAL turns a closed connection into an error instead of SIGPIPE, so vpcd hanging
        // up simply ends serve.
        const ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR && !g_stop)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void serve(int fd, const Options &o, vcard::VirtualCard &card)
{
    std::vector<std::uint8_t> message;
    std::uint8_t response[vcard::RESPONSE_MAX];
    long answered = 0;
    for (;;) {
        std::uint8_t header[2];
        if (!read_exactly(fd, header, sizeof header))
            return;
        // The length is big-endian: header 00 05 announces a 5-byte message, and 00 00 an empty
        // one.
        const std::size_t size = static_cast<std::size_t>(header[0] << 8 | header[1]);
        message.resize(size);
        if (size > 0 && !read_exactly(fd, message.data(), size))
            return;
        // One-byte messages go to card.control. Only an answer that has bytes is sent back, and
        // these messages do not count toward --disconnect-after.
        if (size == 1) {
            const std::size_t n = card.control(message[0], response);
            report(o, card);
            if (n > 0 && !send_message(fd, response, n))
                return;
            continue;
        }
        // With --disconnect-after 3, three APDUs are answered, and the fourth is read and then
        // left unanswered as the connection closes.
        if (o.card.disconnect_after >= 0 && answered >= o.card.disconnect_after)
            return;  // the card leaves the field in the middle of a command
        const std::size_t n = card.apdu(message.data(), size, response);
        ++answered;
        report(o, card);
        if (!send_message(fd, response, n))
            return;
    }
}

}  // namespace

// Builds the card from the options, optionally replaces its ATR, installs the signal handlers and
// serves a single vpcd connection. On the way out it writes the report and, with --save, the card
// image. Exit status 2 means bad options or card setup; 1 means no vpcd or a failed save.
int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, &options)) {
        usage();
        return 2;
    }
    const std::uint8_t zero_uid[mifare::UID_SIZE] = {};
    mifare::Card initial(mifare::CardType::Classic1K, zero_uid);
    if (!vcard::load_card(options.card, &initial)) {
        std::fprintf(stderr, "vesk-vcard: %s is not a 1024- or 4096-byte card image\n", options.card.image.c_str());
        return 2;
    }
    vcard::VirtualCard card(initial);
    if (!options.card.atr.empty() && !card.set_atr(options.card.atr.data(), options.card.atr.size())) {
        std::fprintf(stderr, "vesk-vcard: an ATR has 1 to 33 bytes\n");
        return 2;
    }

    // The handlers are installed before connecting, so a signal during the connect retries ends
    // them.
    struct sigaction action {};
    action.sa_handler = on_signal;  // no SA_RESTART: a blocked recv returns
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    report(options, card);
    const int fd = connect_to(options);
    if (fd < 0) {
        std::fprintf(stderr, "vesk-vcard: no vpcd at %s:%d\n", options.host.c_str(), options.port);
        return 1;
    }
    serve(fd, options, card);
    close(fd);
    report(options, card);

    if (!options.card.save.empty()) {
        // A buffer of the 4K size holds either card type, but only image_size() bytes are written,
        // so a 1K card saves a 1K image.
        std::uint8_t image[mifare::IMAGE_SIZE_4K];
        card.card().export_image(image, sizeof image);
        if (!mifare::replace_file(options.card.save, image, card.card().image_size())) {
            std::fprintf(stderr, "vesk-vcard: cannot write %s\n", options.card.save.c_str());
            return 1;
        }
    }
    return 0;
}
