#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "os.h"
#include "vesk.h"

namespace vesk::tool::os {

const char *const kReaderFileName = "RfReader.dll";

namespace {

constexpr UINT kGbk = 936;

// Whatever vesk writes leaves it byte for byte: no "\n" to "\r\n" in a
// file or a pipe, the same output as on every other platform. Set before
// main so that nothing is written in text mode first.
const bool binary_output = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();

std::wstring widen(UINT code_page, DWORD flags, const std::string &text, bool *ok = nullptr) {
    if (ok) *ok = true;
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(code_page, flags, text.data(), size, nullptr, 0);
    if (n <= 0) {
        if (ok) *ok = false;
        return {};
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(code_page, flags, text.data(), size, wide.data(), n);
    return wide;
}

std::string narrow(UINT code_page, const std::wstring &wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(code_page, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(code_page, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

// A file name of main's argv (ANSI code page) for the wide calls.
std::wstring native(const std::string &path) { return widen(CP_ACP, 0, path); }

// "<system's text> (Windows error N)", in UTF-8.
std::string reason(DWORD code) {
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring message = n > 0 && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L' ' || message.back() == L'.')) message.pop_back();
    std::string out = narrow(CP_UTF8, message);
    return (out.empty() ? "" : out + " ") + "(Windows error " + std::to_string(code) + ")";
}

HANDLE console_of(std::FILE *stream) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
}

}  // namespace

std::string executable_dir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return "";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768) return "";
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return "";
    // Back to the ANSI code page of the other file names; a folder that
    // code page can't spell is as good as unknown.
    const std::wstring folder = path.substr(0, slash);
    BOOL lossy = FALSE;
    const int size = static_cast<int>(folder.size());
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, folder.data(), size, nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) return "";
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, folder.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

bool is_regular_file(const std::string &path) {
    const DWORD attributes = GetFileAttributesW(native(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool preload_reader(const std::string &path, std::string *error) {
    // Vesk_RD takes a loaded module by its base name, so only a file named
    // RfReader.dll can be the one it drives.
    const std::wstring wide = native(path);
    const auto slash = wide.find_last_of(L"\\/:");
    const std::wstring base = slash == std::wstring::npos ? wide : wide.substr(slash + 1);
    if (lstrcmpiW(base.c_str(), L"RfReader.dll") != 0) {
        if (error) *error = "Vesk_RD drives a reader library only by the file name RfReader.dll";
        return false;
    }
    // A full path, so the loader's search (and its working-folder step)
    // never runs; the reader's own DLLs resolve beside it.
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.resize(n);
        n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (n == 0 || n >= full.size()) {
        if (error) *error = reason(GetLastError());
        return false;
    }
    full.resize(n);
    // Kept loaded for the life of the process.
    if (LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) != nullptr) return true;
    if (error) *error = reason(GetLastError());
    return false;
}

std::string gbk_to_utf8(const std::string &gbk) {
    bool ok = true;
    const std::wstring wide = widen(kGbk, MB_ERR_INVALID_CHARS, gbk, &ok);
    return ok ? narrow(CP_UTF8, wide) : escaped(gbk);
}

void write_text(std::FILE *stream, const std::string &utf8) {
    HANDLE console = console_of(stream);
    if (console == nullptr) {
        std::fwrite(utf8.data(), 1, utf8.size(), stream);
        return;
    }
    bool ok = true;
    std::wstring wide = widen(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, &ok);
    // A file name from argv is in the ANSI code page, not UTF-8.
    if (!ok) wide = widen(CP_ACP, 0, utf8);
    std::fflush(stream);
    const wchar_t *p = wide.data();
    size_t left = wide.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
        if (!WriteConsoleW(console, p, chunk, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

bool stderr_is_terminal() {
    HANDLE console = console_of(stderr);
    DWORD mode = 0;
    if (console == nullptr || !GetConsoleMode(console, &mode)) return false;
    // Consoles before Windows 10 would print the erase sequence as text.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool replace_file(const std::string &from, const std::string &to, std::string *error) {
    if (MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *error = reason(GetLastError());
    return false;
}

// A new file inherits its folder's permissions, which on a user's own
// folders already keep other users out.
std::FILE *create_private_file(const std::string &path) { return _wfopen(native(path).c_str(), L"wb"); }

}  // namespace vesk::tool::os
