#include <dlfcn.h>

#include "loader.h"

namespace vesk::check {

void *load_library(const std::string &path, std::string *error) {
    // A bare name would go through the search path; the checker checks
    // exactly the file it was given.
    const std::string full = path.find('/') == std::string::npos ? "./" + path : path;
    void *library = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) *error = dlerror();
    return library;
}

void *find_symbol(void *library, const char *name) { return dlsym(library, name); }

}  // namespace vesk::check
