// The few things vesk needs from the operating system. One source file per
// platform implements them (os_posix.cpp, os_win32.cpp; the build picks the
// file), so the rest of the tool has no platform conditionals.
//
// Text inside vesk is UTF-8. File names are the platform's narrow strings
// (on Windows the ANSI code page, as main's argv has them).
#ifndef VESK_TOOL_OS_H
#define VESK_TOOL_OS_H

#include <cstdio>
#include <string>

namespace vesk::tool::os {

// File name every reader library carries on this platform.
extern const char *const kReaderFileName;

// Folder holding the running executable, or "" when it cannot be told.
std::string executable_dir();

bool is_regular_file(const std::string &path);

// Loads the reader library at `path` so that Vesk_RD's own load by bare
// name finds this object (by its SONAME on Linux, its base name on
// Windows). On failure fills `error` with the loader's reason.
bool preload_reader(const std::string &path, std::string *error);

// Record texts are GBK; vesk's text is UTF-8. Bytes that do not convert
// come out as \xNN escapes.
std::string gbk_to_utf8(const std::string &gbk);

// Writes UTF-8 text to stdout or stderr: as UTF-8 bytes to a file or a
// pipe, and in the console's own way to a Windows console (UTF-16).
void write_text(std::FILE *stream, const std::string &utf8);

// Whether stderr is a terminal that takes the progress line's control
// sequences (carriage return, erase to the end of the line).
bool stderr_is_terminal();

// Creates (or empties) a file for writing that only its owner may read:
// dumps and key lists hold keys. Null with errno set on failure.
std::FILE *create_private_file(const std::string &path);

// Renames `from` over `to` in one step (the target may exist) and makes
// the new name durable. On failure fills `error` with the reason.
bool replace_file(const std::string &from, const std::string &to, std::string *error);

}  // namespace vesk::tool::os

#endif
