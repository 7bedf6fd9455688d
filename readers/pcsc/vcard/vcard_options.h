/*
 * The options that lay a virtual card on a reader: vesk-vcard's command
 * line, and the test winscard.dll's settings, which take the same words so
 * the PC/SC tests describe a card once for both platforms.
 */
#ifndef PCSC_VCARD_OPTIONS_H
#define PCSC_VCARD_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "mifare/card.h"

namespace vcard {

struct CardOptions {
    std::string image;                 /* --image FILE */
    bool four_k = false;               /* --4k */
    std::uint8_t uid[mifare::UID_SIZE] = {0xDE, 0xAD, 0xBE, 0xEF};  /* --uid HEX8 */
    std::vector<std::uint8_t> atr;     /* --atr HEX */
    std::string report;                /* --report FILE */
    std::string save;                  /* --save FILE */
    long disconnect_after = -1;        /* --disconnect-after N */
};

/* Takes the card option at args[*i] (and its value, advancing *i). Returns
 * 1 when it was one and well-formed, 0 when it is no card option, -1 when
 * it is one but its value is missing or malformed. */
int parse_card_option(const std::vector<std::string> &args, std::size_t *i, CardOptions *o);

/* The card the options describe: the image file's, or a factory-fresh one.
 * False when the image is unreadable or of no card's size. */
bool load_card(const CardOptions &o, mifare::Card *card);

}  // namespace vcard

#endif
