/*
 * Reads the card options of a command line or settings list into CardOptions and turns them into a
 * mifare::Card. The caller's loop calls parse_card_option once per position, and each call
 * consumes one or two entries. load_card is called after the loop has seen them all.
 */
#include "vcard_options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "mifare/image_file.h"

namespace vcard {

namespace {

// Accepts only a nonempty, even count of hex digits, two per byte, with no prefix or separators;
// for example "0A1B" gives {0x0A, 0x1B}.
bool parse_hex(const std::string &text, std::vector<std::uint8_t> *bytes)
{
    if (text.empty() || text.size() % 2 != 0)
        return false;
    bytes->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        bytes->push_back(static_cast<std::uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

// Base ten only. Empty text, any trailing character and negative values are rejected, so "12"
// gives 12 while "12x" and "-1" fail.
bool parse_count(const std::string &text, long *value)
{
    char *end = nullptr;
    *value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && *value >= 0;
}

}  // namespace

int parse_card_option(const std::vector<std::string> &args, std::size_t *i, CardOptions *o)
{
    const std::string &arg = args[*i];
    // The only option that takes no value.
    if (arg == "--4k") {
        o->four_k = true;
        return 1;
    }
    if (arg != "--image" && arg != "--uid" && arg != "--atr" && arg != "--report" && arg != "--save" &&
        arg != "--disconnect-after")
        return 0;
    // A valued option in the last entry has nothing after it, so it counts as malformed.
    if (*i + 1 >= args.size())
        return -1;
    const std::string &value = args[++*i];
    if (arg == "--image") {
        o->image = value;
    } else if (arg == "--uid") {
        std::vector<std::uint8_t> uid;
        // The UID must be exactly mifare::UID_SIZE bytes, that is, twice as many hex digits.
        if (!parse_hex(value, &uid) || uid.size() != mifare::UID_SIZE)
            return -1;
        std::memcpy(o->uid, uid.data(), mifare::UID_SIZE);
    } else if (arg == "--atr") {
        if (!parse_hex(value, &o->atr))
            return -1;
    } else if (arg == "--report") {
        o->report = value;
    } else if (arg == "--save") {
        o->save = value;
    } else if (!parse_count(value, &o->disconnect_after)) {
        return -1;
    }
    return 1;
}

bool load_card(const CardOptions &o, mifare::Card *card)
{
    // Without an image, --4k picks the size and --uid the UID. With an image, both are ignored and
    // the file alone decides.
    if (o.image.empty()) {
        *card = mifare::Card(o.four_k ? mifare::CardType::Classic4K : mifare::CardType::Classic1K, o.uid);
        return true;
    }
    return mifare::read_image_file(o.image, card);
}

}  // namespace vcard
