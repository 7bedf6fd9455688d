/*
 * Card images and reports on disk, for the virtual devices (vesk-vcard,
 * vesk-vpn532, the test winscard.dll). No reader library uses it.
 */
#ifndef MIFARE_IMAGE_FILE_H
#define MIFARE_IMAGE_FILE_H

#include <cstddef>
#include <string>

#include "mifare/card.h"

namespace mifare {

/* The card of an image file of 1024 or 4096 bytes. False when the file is
 * unreadable or of no card's size. */
bool read_image_file(const std::string &path, Card *card);

/* Writes the whole file through a temporary name beside it, so a reader of
 * the file never sees half of it. False when any step fails. */
bool replace_file(const std::string &path, const void *data, std::size_t size);

}  // namespace mifare

#endif
