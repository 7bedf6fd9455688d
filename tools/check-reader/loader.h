// Loading a library by its path and finding its symbols; one file per
// platform (loader_posix.cpp, loader_win32.cpp).
#ifndef VESK_CHECK_LOADER_H
#define VESK_CHECK_LOADER_H

#include <string>

namespace vesk::check {

// Null on failure, with the loader's reason in *error.
void *load_library(const std::string &path, std::string *error);
void *find_symbol(void *library, const char *name);

}  // namespace vesk::check

#endif
