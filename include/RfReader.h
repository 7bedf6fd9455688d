/*
 * RfReader.h: the contract between Vesk_RD and a reader library.
 *
 * Vesk_RD does no reader work itself. At the first Quen_ConnectVelm40 it
 * loads a reader library and drives it through the twelve entry points
 * declared here. Any library that exports all twelve, with these types and
 * calling conventions and the behaviour described below, works with
 * Vesk_RD; vesk-check-reader checks a built library against this contract.
 *
 * The file:
 * - Windows: RfReader.dll, exports undecorated (rf_init, not _rf_init@8),
 *   which on 32-bit x86 needs a .def file (and MinGW's --kill-at).
 * - Linux and other Unix: libRfReader.so whose SONAME is libRfReader.so
 *   (link with -Wl,-soname,libRfReader.so). Vesk_RD loads the bare name
 *   "libRfReader.so", so a host that preloads a reader by its full path is
 *   only matched through the SONAME.
 *
 * Calling convention: RF_CALL, __stdcall (WINAPI) on 32-bit Windows, the
 * platform default everywhere else.
 *
 * What Vesk_RD passes and relies on (everything else is the reader's choice):
 * - Every entry point returns an int. For all but rf_init it is a status:
 *   0 for success, anything else a failure that Vesk_RD records for the host
 *   or passes on. rf_init returns the reader handle: 0 or more when the
 *   reader is open, negative when not; Vesk_RD hands a negative value to the
 *   host unchanged.
 * - handle is whatever rf_init returned. Vesk_RD may pass a handle that
 *   rf_init refused (negative) or that rf_exit closed; the reader must then
 *   fail with a nonzero status, never crash.
 * - Vesk_RD makes one call at a time, from the host's thread.
 * - Outputs are written only on success. rf_read writes exactly
 *   RF_BLOCK_SIZE bytes into a buffer of RF_TRANSFER_SIZE zeroed bytes and
 *   never touches the rest; rf_write reads RF_BLOCK_SIZE data bytes.
 * - Serial value: the UID's first four bytes, uid[0] least significant
 *   (uid[0] | uid[1] << 8 | uid[2] << 16 | uid[3] << 24), so that Vesk_RD,
 *   which hands the value out least significant byte first, gives the host
 *   the UID bytes in the card's own order.
 * - Every call returns within a bounded time (a few seconds at most), also
 *   when the device is gone or silent.
 *
 * The typical sequence Vesk_RD makes:
 *   rf_init(port, baud)                   connect; then rf_beep(handle, 10)
 *   rf_request(handle, RF_REQUEST_ALL, &type)
 *   rf_anticoll(handle, 0, &serial)
 *   rf_select(handle, serial, &answer)    card detect, before every login too
 *   rf_load_key(handle, mode, sector, key)
 *   rf_authentication(handle, mode, sector)
 *   rf_read / rf_write(handle, (sector * 4 + block) % 256, buffer)
 *   rf_halt(handle)
 *   rf_exit(handle)                       close
 * rf_card is never called, but must be exported: Vesk_RD refuses a library
 * without it.
 */
#ifndef RF_READER_H
#define RF_READER_H

#if defined(_WIN32)
#  if defined(_M_IX86) || defined(__i386__)
#    define RF_CALL __stdcall
#  else
#    define RF_CALL
#  endif
/* On Windows the .def file exports the names. */
#  define RF_API
#else
#  define RF_CALL
#  define RF_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define RF_NOEXCEPT noexcept
extern "C" {
#else
#  define RF_NOEXCEPT
#endif

/* Sizes of what crosses the boundary. */
#define RF_BLOCK_SIZE 16    /* one Mifare Classic block */
#define RF_TRANSFER_SIZE 20 /* the buffer Vesk_RD hands to rf_read and rf_write */
#define RF_KEY_SIZE 6       /* one key, as rf_load_key reads it */

/* Key modes of rf_load_key and rf_authentication. */
#define RF_KEY_A 0
#define RF_KEY_B 4

/* Modes of rf_request and rf_card. Vesk_RD always asks for all cards, so a
 * halted card is woken again. */
#define RF_REQUEST_IDLE 0
#define RF_REQUEST_ALL 1

/* The length Vesk_RD asks rf_beep for, in milliseconds. */
#define RF_BEEP_MSEC 10

/* rf_init(port, baud): opens the reader. port and baud come unchanged from
 * the host's Quen_ConnectVelm40. Returns a handle >= 0, or a negative
 * value (rf_init_error) when the reader was not opened. */
RF_API int RF_CALL rf_init(int port, int baud) RF_NOEXCEPT;
/* rf_exit(handle): closes the reader; Vesk_RD ignores the result. */
RF_API int RF_CALL rf_exit(int handle) RF_NOEXCEPT;
/* rf_beep(handle, msec): sounds the buzzer; Vesk_RD ignores the result. */
RF_API int RF_CALL rf_beep(int handle, int msec) RF_NOEXCEPT;
/* rf_request(handle, mode, card_type): looks for a card in the field;
 * card_type has room for 4 bytes and gets the ATQA (0x0004 for a 1K card,
 * 0x0002 for a 4K in our readers). Vesk_RD never reads it. */
RF_API int RF_CALL rf_request(int handle, unsigned char mode, unsigned int *card_type) RF_NOEXCEPT;
/* rf_anticoll(handle, 0, serial): the serial value of the card found. */
RF_API int RF_CALL rf_anticoll(int handle, unsigned char bcnt, unsigned int *serial) RF_NOEXCEPT;
/* rf_select(handle, serial, answer): selects the card with that serial
 * value; answer gets one byte (the SAK: 0x08 for 1K, 0x18 for 4K). */
RF_API int RF_CALL rf_select(int handle, unsigned int serial, unsigned char *answer) RF_NOEXCEPT;
/* rf_card(handle, mode, serial): request, anticollision and select in one.
 * Exported but never called by Vesk_RD. */
RF_API int RF_CALL rf_card(int handle, unsigned char mode, unsigned int *serial) RF_NOEXCEPT;
/* rf_load_key(handle, mode, sector, key): keeps the RF_KEY_SIZE bytes at key
 * for this key mode and sector. The pointer is the host's: copy the bytes. */
RF_API int RF_CALL rf_load_key(int handle, unsigned char mode, int sector, const unsigned char *key) RF_NOEXCEPT;
/* rf_authentication(handle, mode, sector): authenticates the selected card's
 * sector with the key loaded for this mode and sector. */
RF_API int RF_CALL rf_authentication(int handle, unsigned char mode, int sector) RF_NOEXCEPT;
/* rf_read(handle, block, data): the block at this absolute address into the
 * first RF_BLOCK_SIZE bytes of data. */
RF_API int RF_CALL rf_read(int handle, unsigned char block, unsigned char *data) RF_NOEXCEPT;
/* rf_write(handle, block, data): the first RF_BLOCK_SIZE bytes of data onto
 * the block at this absolute address. */
RF_API int RF_CALL rf_write(int handle, unsigned char block, const unsigned char *data) RF_NOEXCEPT;
/* rf_halt(handle): puts the selected card to sleep (HLTA); a request for all
 * cards wakes it again. */
RF_API int RF_CALL rf_halt(int handle) RF_NOEXCEPT;

/* The entry points as Vesk_RD calls them, for loaders and checkers. */
typedef int(RF_CALL *rf_init_fn)(int port, int baud);
typedef int(RF_CALL *rf_card_fn)(int handle, unsigned char mode, unsigned int *serial);
typedef int(RF_CALL *rf_load_key_fn)(int handle, unsigned char mode, int sector, const unsigned char *key);
typedef int(RF_CALL *rf_authentication_fn)(int handle, unsigned char mode, int sector);
typedef int(RF_CALL *rf_read_fn)(int handle, unsigned char block, unsigned char *data);
typedef int(RF_CALL *rf_write_fn)(int handle, unsigned char block, const unsigned char *data);
typedef int(RF_CALL *rf_halt_fn)(int handle);
typedef int(RF_CALL *rf_exit_fn)(int handle);
typedef int(RF_CALL *rf_beep_fn)(int handle, int msec);
typedef int(RF_CALL *rf_anticoll_fn)(int handle, unsigned char bcnt, unsigned int *serial);
typedef int(RF_CALL *rf_request_fn)(int handle, unsigned char mode, unsigned int *card_type);
typedef int(RF_CALL *rf_select_fn)(int handle, unsigned int serial, unsigned char *answer);

/* The twelve names, in the order Vesk_RD looks them up. */
enum rf_entry {
    RF_ENTRY_INIT,
    RF_ENTRY_CARD,
    RF_ENTRY_LOAD_KEY,
    RF_ENTRY_AUTHENTICATION,
    RF_ENTRY_READ,
    RF_ENTRY_WRITE,
    RF_ENTRY_HALT,
    RF_ENTRY_EXIT,
    RF_ENTRY_BEEP,
    RF_ENTRY_ANTICOLL,
    RF_ENTRY_REQUEST,
    RF_ENTRY_SELECT,
    RF_ENTRY_COUNT
};
#define RF_ENTRY_NAMES                                                                          \
    {                                                                                           \
        "rf_init", "rf_card", "rf_load_key", "rf_authentication", "rf_read", "rf_write",        \
            "rf_halt", "rf_exit", "rf_beep", "rf_anticoll", "rf_request", "rf_select"           \
    }

/*
 * Statuses of the reader libraries shipped with Vesk_RD (simulated, PC/SC,
 * PN532). A reader of another maker may use other nonzero values; Vesk_RD
 * only tells 0 from the rest. Ours agree, so a host sees the same value for
 * the same fault whatever reader it runs on.
 */
enum rf_status {
    RF_OK = 0,
    RF_ERR_NO_CARD = 1,       /* no card answered in the field */
    RF_ERR_HANDLE = 2,        /* unknown or closed reader handle */
    RF_ERR_AUTH = 3,          /* authentication failed (wrong key, unusable key) */
    RF_ERR_NOT_AUTH = 4,      /* the block's sector is not authenticated */
    RF_ERR_ACCESS = 5,        /* the access conditions forbid the operation */
    RF_ERR_ARG = 6,           /* bad argument: null pointer, block or sector out of range, bad key mode */
    RF_ERR_NO_KEY = 7,        /* no key loaded for this key mode and sector */
    RF_ERR_SELECT = 8,        /* no card with that serial value, or not anticollided first */
    RF_ERR_CARD_TYPE = 9,     /* the card in the field is not a Mifare Classic 1K or 4K */
    RF_ERR_IO = 10,           /* the card file could not be read or written */
    RF_ERR_COMM = 11,         /* the reader or card stopped answering (card removed, service gone) */
    RF_ERR_HALTED = 12        /* the card is halted: only a request for all cards wakes it */
};

/* Negative results of rf_init in our readers. */
enum rf_init_error {
    RF_INIT_BAD_PORT = -1,    /* port out of range, or no reader at that index */
    RF_INIT_BAD_BAUD = -2,    /* baud rate not supported */
    RF_INIT_CARD_FILE = -3,   /* the card file cannot be read or has the wrong size */
    RF_INIT_NO_SERVICE = -4,  /* the smart-card service is not running */
    RF_INIT_NO_READER = -5,   /* the service knows no reader at all */
    RF_INIT_BUSY = -6,        /* no free handle */
    RF_INIT_BAD_SETTING = -7, /* a setting of the reader (simulated reader: RFSIM_FAULT, RFSIM_NO_CARD) is malformed */
    RF_INIT_PORT_BUSY = -8,   /* the serial device is open in another process (or handle) */
    RF_INIT_NO_ANSWER = -9,   /* nothing on the serial device answered the PN532 wake-up */
    RF_INIT_DENIED = -10      /* no permission to open the serial device (Linux: the dialout group) */
};

#ifdef __cplusplus
}
#endif

#endif
