/* Reads Vesk_RD.dll's version resource (the DLL beside this program) the
 * way Windows shows it, and compares it with the project version. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    char *slash = strrchr(path, '\\');
    /* The name and its NUL take 12 bytes after the slash, so the offset plus 13 must stay below
       the buffer size. With MAX_PATH 260 and the slash at index 247, 260 >= 260 refuses. Status 2
       separates this from a missing resource. */
    if (n == 0 || n >= sizeof path || slash == NULL || (size_t)(slash - path) + 13 >= sizeof path) return 2;
    strcpy(slash + 1, "Vesk_RD.dll");

    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    /* Version data larger than this static buffer is refused rather than read. */
    static char info[16384];
    if (size == 0 || size > sizeof info || !GetFileVersionInfoA(path, 0, size, info)) {
        printf("%s: no version resource (error %lu)\n", path, GetLastError());
        return 1;
    }

    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    /* The root query returns the fixed block; a short length or a wrong signature field means no
       usable fixed info. */
    if (!VerQueryValueA(info, "\\", (void **)&fixed, &length) || length < sizeof *fixed ||
        fixed->dwSignature != 0xFEEF04BD) {
        printf("no fixed file info\n");
        return 1;
    }
    int failed = 0;
    /* The expected words put the major version in the high half and the minor in the low half,
       then the patch in the high half and 0 in the low half. For 1.2.3 that is 0x00010002 and
       0x00030000, shown as 1.2.3.0. */
    DWORD ms = MAKELONG(VERSION_MINOR, VERSION_MAJOR), ls = MAKELONG(0, VERSION_PATCH);
    printf("file version %u.%u.%u.%u, product version %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
           LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
           HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
           HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
    if (fixed->dwFileVersionMS != ms || fixed->dwFileVersionLS != ls || fixed->dwProductVersionMS != ms ||
        fixed->dwProductVersionLS != ls) {
        printf("expected %s.0\n", VERSION_TEXT);
        failed = 1;
    }

    static const char *const names[] = {"FileVersion", "ProductVersion", "OriginalFilename", "ProductName"};
    static const char *const values[] = {VERSION_TEXT, VERSION_TEXT, "Vesk_RD.dll", "Vesk_RD"};
    for (int i = 0; i < 4; ++i) {
        char key[64];
        /* Each string is looked up only in the 040904B0 string table. A resource whose strings sit
           under another table reports every name missing. */
        snprintf(key, sizeof key, "\\StringFileInfo\\040904B0\\%s", names[i]);
        char *text = NULL;
        if (!VerQueryValueA(info, key, (void **)&text, &length) || text == NULL) {
            printf("%s: missing\n", names[i]);
            failed = 1;
            continue;
        }
        printf("%s: %s\n", names[i], text);
        if (strcmp(text, values[i]) != 0) {
            printf("  expected %s\n", values[i]);
            failed = 1;
        }
    }
    /* A mismatch in any field fails the run, but all fields are still printed first. */
    return failed;
}
