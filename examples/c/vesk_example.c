/*
 * vesk_example: the typical exchange with one Mifare Classic card through
 * Vesk_RD, in plain C99.
 *
 *   vesk_example [PORT [KEY]]
 *
 * PORT (0 to 65535) goes to Quen_ConnectVelm40 (default 1; the simulated reader
 * takes 0 to 255). KEY is key A of sector 1 as 12 hex digits (default FFFFFFFFFFFF, the
 * factory key). The example connects, detects the card, logs in to sector 1,
 * reads block 2, writes a text into it, reads it back and compares, halts the
 * card and closes the reader. Writing changes the card: try it on the
 * simulated reader or on a card you don't need.
 *
 * Exit status: 0 success, 1 a call failed, 2 bad arguments.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Vesk_RD.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#define SECTOR 1
#define BLOCK 2

/*
 * Prints a record text, which Vesk_RD keeps in GBK (code page 936), as UTF-8,
 * or as \xNN escapes where nothing converts GBK. (A Windows console shows
 * UTF-8 after `chcp 65001`.)
 */
static void print_gbk(FILE *out, const char *gbk)
{
    char utf8[3 * VESK_MESSAGE_SIZE];
#ifdef _WIN32
    wchar_t wide[VESK_MESSAGE_SIZE];
    if (MultiByteToWideChar(936, 0, gbk, -1, wide, VESK_MESSAGE_SIZE) > 0 &&
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, (int)sizeof utf8, NULL, NULL) > 0) {
        fputs(utf8, out);
        return;
    }
#else
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd != (iconv_t)-1) {
        char *in = (char *)gbk, *to = utf8;
        size_t in_left = strlen(gbk), to_left = sizeof utf8 - 1;
        size_t converted = iconv(cd, &in, &in_left, &to, &to_left);
        iconv_close(cd);
        if (converted != (size_t)-1) {
            *to = '\0';
            fputs(utf8, out);
            return;
        }
    }
#endif
    for (; *gbk != '\0'; ++gbk) {
        unsigned char c = (unsigned char)*gbk;
        if (c >= 0x20 && c < 0x7F)
            fputc(c, out);
        else
            fprintf(out, "\\x%02X", c);
    }
}

/*
 * Checks the return code of one call. On failure prints it with the
 * last-error record. Either way the record is emptied afterwards: Vesk_RD
 * keeps only the last failure and some calls record nothing (Quen_WriteBlock
 * never does), so what the record holds after the next call is that call's.
 */
static int ok(const char *action, int rc)
{
    if (rc != VESK_OK) {
        int code = 0;
        char text[VESK_MESSAGE_SIZE];
        Quen_GetLastErr(&code, text);
        fprintf(stderr, "vesk_example: %s failed: return code %d, ", action, rc);
        if (code == 0 && text[0] == '\0') {
            fputs("nothing recorded\n", stderr);
        } else {
            fprintf(stderr, "record %d \"", code);
            print_gbk(stderr, text);
            fputs("\"\n", stderr);
        }
    }
    SetLastErrMsg(0, "");
    return rc == VESK_OK;
}

static void print_block(FILE *out, const char *label, const unsigned char *data)
{
    int i;
    fputs(label, out);
    for (i = 0; i < VESK_BLOCK_SIZE; ++i)
        fprintf(out, " %02X", data[i]);
    fputc('\n', out);
}

static int parse_port(const char *text, int *port)
{
    char *end = NULL;
    long value = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 0 || value > 65535)
        return 0;
    *port = (int)value;
    return 1;
}

static int parse_key(const char *hex, unsigned char key[6])
{
    int i;
    if (strlen(hex) != 12)
        return 0;
    for (i = 0; i < 12; ++i)
        if (!isxdigit((unsigned char)hex[i]))
            return 0;
    for (i = 0; i < 6; ++i) {
        char pair[3] = {hex[2 * i], hex[2 * i + 1], '\0'};
        key[i] = (unsigned char)strtoul(pair, NULL, 16);
    }
    return 1;
}

/* Everything between connecting and closing. Returns 1 on success. */
static int exchange(const unsigned char key[6])
{
    static const unsigned char text[] = "Vesk_RD example!"; /* 16 bytes and the NUL */
    unsigned char serial[VESK_SERIAL_SIZE], answer = 0;
    unsigned char before[VESK_BLOCK_SIZE], after[VESK_BLOCK_SIZE];

    if (!ok("detecting the card", Quen_RequestCardExist(serial, &answer)))
        return 0;
    /* The bytes in the order Vesk_RD hands them out. */
    printf("card %02X%02X%02X%02X, answer %02X\n", serial[0], serial[1], serial[2], serial[3], answer);

    if (!ok("logging in to sector 1 with key A", Quen_Login_With_UserKey(SECTOR, key, 0)))
        return 0;
    printf("logged in to sector %d with key A\n", SECTOR);

    if (!ok("reading sector 1 block 2", Quen_ReadBlock(SECTOR, BLOCK, before)))
        return 0;
    print_block(stdout, "read: ", before);

    if (!ok("writing sector 1 block 2", Quen_WriteBlock(SECTOR, BLOCK, text)))
        return 0;
    print_block(stdout, "wrote:", text);

    if (!ok("reading sector 1 block 2 back", Quen_ReadBlock(SECTOR, BLOCK, after)))
        return 0;
    if (memcmp(after, text, VESK_BLOCK_SIZE) != 0) {
        print_block(stderr, "vesk_example: the block reads back as", after);
        return 0;
    }
    printf("read back: the same 16 bytes\n");

    if (!ok("halting the card", Quen_SleepCard()))
        return 0;
    printf("card halted\n");
    return 1;
}

int main(int argc, char **argv)
{
    unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    int port = 1, done;

    if (argc > 3 || (argc > 1 && !parse_port(argv[1], &port)) || (argc > 2 && !parse_key(argv[2], key))) {
        fprintf(stderr, "usage: vesk_example [PORT [KEY]]   (KEY: 12 hex digits, key A of sector 1)\n");
        return 2;
    }

    /* The record starts as (-1, ""): start from an empty one. */
    SetLastErrMsg(0, "");
    if (!ok("connecting to the reader", Quen_ConnectVelm40(port, 115200)))
        return 1;
    printf("reader open on port %d\n", port);

    done = exchange(key);

    if (!ok("closing the reader", Quen_CloseVelm40()))
        return 1;
    printf("reader closed\n");
    return done ? 0 : 1;
}
