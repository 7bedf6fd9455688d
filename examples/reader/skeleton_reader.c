/*
 * A reader library for Vesk_RD to start from: the twelve entry points of
 * RfReader.h with the bookkeeping every reader needs (handles, keys,
 * argument checks) and a TODO where the device is spoken to. As it stands
 * it opens, beeps and closes, and finds no card.
 *
 * Build it as libRfReader.so with the SONAME libRfReader.so (Linux) or as
 * RfReader.dll with RfReader.def (Windows); CMakeLists.txt beside this file
 * does both. Then run vesk-check-reader on the file.
 */
#include <string.h>

#include "RfReader.h"

#define SECTORS 40

static int g_handle;      /* the open handle, 0 when closed */
static int g_next = 1;    /* handles are never reused */
static int g_selected;    /* a card was selected since the last request */
static unsigned int g_serial;
static unsigned char g_keys[2][SECTORS][RF_KEY_SIZE];
static unsigned char g_have_key[2][SECTORS];

/* TODO: the device. Each answers 1 when the device did it, 0 when not. */
static int device_read_uid(unsigned char uid[4]) {
    (void)uid;
    return 0;
}
static int device_select(unsigned char *sak) {
    (void)sak;
    return 0;
}

static int bad_handle(int handle) { return handle <= 0 || handle != g_handle; }
static int key_slot(unsigned char mode) { return mode == RF_KEY_A ? 0 : mode == RF_KEY_B ? 1 : -1; }

int RF_CALL rf_init(int port, int baud) {
    /* TODO: open the device behind `port` at `baud`; return a negative
     * value when it can't be opened or does not answer. */
    (void)port;
    (void)baud;
    g_handle = g_next++;
    memset(g_have_key, 0, sizeof g_have_key);
    return g_handle;
}

int RF_CALL rf_exit(int handle) {
    if (bad_handle(handle)) return RF_ERR_HANDLE;
    /* TODO: close the device. */
    g_handle = 0;
    return RF_OK;
}

int RF_CALL rf_beep(int handle, int msec) {
    (void)msec;
    return bad_handle(handle) ? RF_ERR_HANDLE : RF_OK;
}

int RF_CALL rf_request(int handle, unsigned char mode, unsigned int *card_type) {
    if (bad_handle(handle)) return RF_ERR_HANDLE;
    if (!card_type || (mode != RF_REQUEST_IDLE && mode != RF_REQUEST_ALL)) return RF_ERR_ARG;
    g_selected = 0;
    /* TODO: ask the device for a card (RF_REQUEST_ALL wakes a halted one
     * too) and store its ATQA in *card_type. */
    return RF_ERR_NO_CARD;
}

int RF_CALL rf_anticoll(int handle, unsigned char bcnt, unsigned int *serial) {
    unsigned char uid[4];
    if (bad_handle(handle)) return RF_ERR_HANDLE;
    if (!serial || bcnt != 0) return RF_ERR_ARG;
    /* The first four bytes of a longer UID. */
    if (!device_read_uid(uid)) return RF_ERR_NO_CARD;
    /* The card's first UID byte is the least significant. */
    g_serial = (unsigned int)uid[0] | (unsigned int)uid[1] << 8 | (unsigned int)uid[2] << 16 |
               (unsigned int)uid[3] << 24;
    *serial = g_serial;
    return RF_OK;
}

int RF_CALL rf_select(int handle, unsigned int serial, unsigned char *answer) {
    if (bad_handle(handle)) return RF_ERR_HANDLE;
    if (!answer) return RF_ERR_ARG;
    if (serial != g_serial) return RF_ERR_SELECT;
    if (!device_select(answer)) return RF_ERR_NO_CARD;
    g_selected = 1;
    return RF_OK;
}

int RF_CALL rf_card(int handle, unsigned char mode, unsigned int *serial) {
    unsigned int type;
    unsigned char answer;
    int st = rf_request(handle, mode, &type);
    if (st == RF_OK) st = rf_anticoll(handle, 0, serial);
    if (st == RF_OK) st = rf_select(handle, *serial, &answer);
    return st;
}

int RF_CALL rf_load_key(int handle, unsigned char mode, int sector, const unsigned char *key) {
    const int slot = key_slot(mode);
    if (bad_handle(handle)) return RF_ERR_HANDLE;
    if (slot < 0 || sector < 0 || sector >= SECTORS || !key) return RF_ERR_ARG;
    /* The host may reuse its buffer at once: keep a copy, not the pointer. */
    memcpy(g_keys[slot][sector], key, RF_KEY_SIZE);
    g_have_key[slot][sector] = 1;
    return RF_OK;
}

int RF_CALL rf_authentication(int handle, unsigned char mode, int sector) {
    const int slot = key_slot(mode);
    if (bad_handle(handle)) return RF_ERR_HANDLE;
    if (slot < 0 || sector < 0 || sector >= SECTORS) return RF_ERR_ARG;
    if (!g_have_key[slot][sector]) return RF_ERR_NO_KEY;
    if (!g_selected) return RF_ERR_SELECT;
    /* TODO: authenticate the sector's first block with g_keys[slot][sector]
     * (a 4K card's sectors 32-39 start at block 128 + 16 * (sector - 32)). */
    return RF_ERR_AUTH;
}

int RF_CALL rf_read(int handle, unsigned char block, unsigned char *data) {
    if (bad_handle(handle)) return RF_ERR_HANDLE;
    if (!data) return RF_ERR_ARG;
    (void)block;
    /* TODO: read the block; copy exactly RF_BLOCK_SIZE bytes into data and
     * leave the rest of the caller's buffer alone. */
    return RF_ERR_NOT_AUTH;
}

int RF_CALL rf_write(int handle, unsigned char block, const unsigned char *data) {
    if (bad_handle(handle)) return RF_ERR_HANDLE;
    if (!data) return RF_ERR_ARG;
    (void)block;
    /* TODO: write the first RF_BLOCK_SIZE bytes of data onto the block. */
    return RF_ERR_NOT_AUTH;
}

int RF_CALL rf_halt(int handle) {
    if (bad_handle(handle)) return RF_ERR_HANDLE;
    if (!g_selected) return RF_ERR_SELECT;
    /* TODO: send HLTA; a request for all cards wakes the card again. */
    g_selected = 0;
    return RF_OK;
}
