/* Linked through Vesk_RD.lib (the import library made for MSVC's linker)
 * instead of libVesk_RD.dll.a: every name the header declares resolves, and
 * calls of both conventions (the stdcall functions, cdecl varargs
 * SetLastErrMsg on x86) arrive with their arguments. */
#include <stdio.h>
#include <string.h>

#include "Vesk_RD.h"

int main(void) {
    int failed = 0;
    if (SetLastErrMsg(42, "%s %d", "probe", 7) != 42) failed = 1;
    int code = 0;
    char message[VESK_MESSAGE_SIZE] = {0};
    Quen_GetLastErr(&code, message);
    printf("record %d \"%s\"\n", code, message);
    if (code != 42 || strcmp(message, "probe 7") != 0) failed = 1;

    /* Unbound: every card operation answers -1 without a reader. */
    unsigned char serial[VESK_SERIAL_SIZE], answer = 0, block[VESK_BLOCK_SIZE] = {0};
    static const unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    int rcs[] = {Quen_ControlBuzzer(), MF_ReadSeriesNo(serial), Quen_RequestCardExist(serial, &answer),
                 Quen_Login_With_UserKey(1, key, 0), Quen_ReadBlock(1, 2, block), Quen_WriteBlock(1, 2, block),
                 Quen_SleepCard()};
    for (size_t i = 0; i < sizeof rcs / sizeof rcs[0]; ++i) {
        printf("call %u: %d\n", (unsigned)i, rcs[i]);
        if (rcs[i] == 0) failed = 1;
    }
    printf("GetMFLastErr %d, Quen_CloseVelm40 %d\n", GetMFLastErr(), Quen_CloseVelm40());
    (void)Quen_ConnectVelm40;
    return failed;
}
