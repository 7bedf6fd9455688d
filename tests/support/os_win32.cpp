/*
 * Implements the same operating-system layer on Windows. LoadLibraryEx and GetProcAddress load the
 * reader libraries, and CreateProcess starts children from a command line built with the C
 * runtime's quoting rules. kill() ends a child with TerminateProcess and a fixed exit code, which
 * wait() turns into kKilled. Configured paths are resolved against the test program's folder.
 * Environment changes go to both the C runtime's copy and the system's. ReadDenied holds an
 * unshared handle instead of changing permissions. gbk() converts through UTF-16 with code page
 * 936, and QuietNotice passes the notice to win32::MessageBoxSpy for Vesk_RD.dll.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "harness.h"
#include "os.h"
#include "win32_imports.h"

namespace vt {

std::string gbk(const std::string &utf8) {
    // An empty input would make the first conversion return 0, which would read as an error below.
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // The first call, with no buffer, returns the count of UTF-16 units. MB_ERR_INVALID_CHARS
    // makes malformed UTF-8 fail instead of being replaced.
    const int wide_n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (wide_n <= 0) throw std::runtime_error("not UTF-8: " + utf8);
    std::wstring wide(static_cast<size_t>(wide_n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), wide_n);
    BOOL lossy = FALSE;
    // With WC_NO_BEST_FIT_CHARS, a character that code page 936 cannot map exactly sets lossy
    // instead of turning silently into a look-alike or the default character.
    const int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), wide_n, nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) throw std::runtime_error("not convertible to GBK: " + utf8);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), wide_n, out.data(), n, nullptr, &lossy);
    return out;
}

std::string executable_path() {
    char path[MAX_PATH * 4];
    // GetModuleFileNameA returns the buffer size when it truncates, so n equal to sizeof path
    // gives an empty path, not a cut-off one.
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

QuietNotice::QuietNotice() : state_(new win32::MessageBoxSpy(GetModuleHandleA("Vesk_RD.dll"))) {}

QuietNotice::~QuietNotice() { delete static_cast<win32::MessageBoxSpy *>(state_); }

namespace os {

const char *const kReaderFileName = "RfReader.dll";

// The recorder folder is given relative to the test programs, which lie
// beside Vesk_RD.dll as a host's executable would.
std::string recorder_dir() { return built_path(VESK_RECORDER_DIR); }

void *load_library(const std::string &path) {
    // With a full path, LOAD_WITH_ALTERED_SEARCH_PATH makes the library's own dependencies be
    // searched for in its folder first.
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
        throw std::runtime_error("LoadLibraryEx " + path + " failed: " + std::to_string(GetLastError()));
    return module;
}

void *find_symbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload_library(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string read_file(const std::string &path) {
    // The share flags leave other processes free to write, rename or replace the file while it is
    // read.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot read " + path + ": " + std::to_string(GetLastError()));
    std::string bytes;
    char buffer[4096];
    DWORD n = 0;
    BOOL ok = TRUE;
    while ((ok = ReadFile(h, buffer, sizeof buffer, &n, nullptr)) && n > 0) bytes.append(buffer, n);
    // The error code is taken before CloseHandle can change it. The loop ends at end of file (n is
    // 0) or when ReadFile fails.
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (!ok) throw std::runtime_error("cannot read " + path + ": " + std::to_string(error));
    return bytes;
}

std::string built_path(const char *configured) {
    std::string path = executable_path();
    // Keeps everything up to the last separator. "C:\t\vesk_test.exe" becomes "C:\t\" followed by
    // the configured path. An empty executable path gives npos + 1, which is 0, leaving the
    // configured path alone.
    path.resize(path.find_last_of("\\/") + 1);
    return path + configured;
}

void set_env(const char *name, const char *value) {
    // The C runtime's copy (getenv, in this program and the DLLs sharing
    // its runtime) and the system's (what children inherit).
    _putenv((std::string(name) + "=" + (value ? value : "")).c_str());
    // A null value removes the variable here. The "NAME=" string given to _putenv removes it from
    // the C runtime's copy.
    SetEnvironmentVariableA(name, value);
}

std::vector<std::string> environment() {
    std::vector<std::string> env;
    char *block = GetEnvironmentStringsA();
    if (block == nullptr) return env;
    for (const char *e = block; *e; e += std::strlen(e) + 1)
        if (*e != '=') env.emplace_back(e);  // "=C:=C:\..." are the drives' working folders
    FreeEnvironmentStringsA(block);
    return env;
}

namespace {

// The exit status kill() gives a child, told apart by wait().
constexpr UINT kKilledStatus = 0xDEADu;

// One argument as the C runtime's command-line parser reads it back.
std::string quoted(const std::string &arg) {
    // A non-empty argument with no space, tab, newline, vertical tab or quote is passed as it is.
    // An empty one becomes "" so that it still counts as an argument.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t slashes = 0;
        while (i < arg.size() && arg[i] == '\\') ++i, ++slashes;
        if (i == arg.size()) {
            out.append(slashes * 2, '\\');
            break;
        }
        if (arg[i] == '"') out.append(slashes * 2 + 1, '\\');
        else out.append(slashes, '\\');
        out += arg[i];
    }
    return out + "\"";
}

HANDLE open_output(const std::string &path) {
    // The handles are inheritable, and CreateProcess inherits handles only when redirect is set.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create " + path + ": " + std::to_string(GetLastError()));
    return h;
}

}  // namespace

Process spawn(const std::vector<std::string> &argv, const SpawnOptions &options) {
    std::string command;
    // argv[0] is quoted too, because the child's runtime parses its own name from this string.
    // CreateProcessA gets argv[0] as the application name, so no search path is used.
    for (const auto &a : argv) command += (command.empty() ? "" : " ") + quoted(a);
    std::string env_block;
    // The entries are NUL-separated and an extra NUL ends the block. The block is passed only when
    // options.env is not empty.
    for (const auto &e : options.env) env_block += e + '\0';
    env_block += '\0';

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    HANDLE files[2] = {nullptr, nullptr};
    const bool redirect = !options.out_path.empty() || !options.err_path.empty();
    if (redirect) {
        // STARTF_USESTDHANDLES takes all three handles, so stdin and any stream not redirected are
        // set to this process's own.
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = options.out_path.empty() ? GetStdHandle(STD_OUTPUT_HANDLE) : (files[0] = open_output(options.out_path));
        si.hStdError = options.err_path.empty() ? GetStdHandle(STD_ERROR_HANDLE) : (files[1] = open_output(options.err_path));
    }
    std::fflush(nullptr);
    PROCESS_INFORMATION pi = {};
    const BOOL ok = CreateProcessA(argv[0].c_str(), command.data(), nullptr, nullptr, redirect, 0,
                                   options.env.empty() ? nullptr : env_block.data(), nullptr, &si, &pi);
    const DWORD error = GetLastError();
    // The child keeps its inherited copies. Closing the parent's copies lets the files be read and
    // deleted once the child ends.
    for (HANDLE f : files)
        if (f) CloseHandle(f);
    if (!ok) throw std::runtime_error("cannot start " + argv[0] + ": " + std::to_string(error));
    CloseHandle(pi.hThread);
    // The process handle is the Process id. wait() closes it, so each child is waited for once.
    return Process{reinterpret_cast<std::intptr_t>(pi.hProcess)};
}

int wait(Process child) {
    HANDLE h = reinterpret_cast<HANDLE>(child.id);
    DWORD status = 0;
    const bool ok = WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(h, &status);
    CloseHandle(h);
    if (!ok) throw std::runtime_error("waiting for a child failed: " + std::to_string(GetLastError()));
    // An exit code of 0xDEAD that a program returns itself also reads as kKilled. Status codes
    // above INT_MAX, such as exceptions, come back negative.
    return status == kKilledStatus ? kKilled : static_cast<int>(status);
}

void kill(Process child) { TerminateProcess(reinterpret_cast<HANDLE>(child.id), kKilledStatus); }

// An open handle that shares neither reading nor writing: every other open
// fails with a sharing violation, as when another program holds the file.
ReadDenied::ReadDenied(const std::string &path) : path_(path) {
    // A share mode of 0 makes every other open fail while this handle is open.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why_not_ = "cannot open " + path + ": " + std::to_string(GetLastError());
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    active_ = true;
}

ReadDenied::~ReadDenied() {
    if (active_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool make_fifo(const std::string &, std::string *why_not) {
    *why_not = "Windows has no named pipes in the file system";
    return false;
}

}  // namespace os
}  // namespace vt
