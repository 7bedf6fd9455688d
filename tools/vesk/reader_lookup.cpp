#include "os.h"
#include "vesk.h"

namespace vesk::tool {

std::vector<std::string> reader_candidates(const std::string &name, const std::string &exe_dir) {
    // The build tree: build/bin/vesk beside build/readers/<name>/.
    std::vector<std::string> candidates{exe_dir + "/../readers/" + name + "/" + os::kReaderFileName};
    // Installed: the readers folder relative to the bin folder, so the
    // prefix can be anywhere (on Windows this is the build tree's layout).
    std::string installed = exe_dir + "/" VESK_INSTALLED_READERS "/" + name + "/" + os::kReaderFileName;
    if (installed != candidates.front()) candidates.push_back(installed);
    return candidates;
}

bool resolve_reader(const std::string &choice, std::string *path, std::string *error) {
    if (choice == "sim" || choice == "pcsc" || choice == "pn532") {
        std::string exe_dir = os::executable_dir();
        if (exe_dir.empty()) {
            *error = "cannot tell where vesk lives to find the '" + choice + "' reader library";
            return false;
        }
        std::string looked;
        for (const auto &candidate : reader_candidates(choice, exe_dir)) {
            if (os::is_regular_file(candidate)) {
                *path = candidate;
                return true;
            }
            looked += "\n  " + candidate;
        }
        *error = "the '" + choice + "' reader library is neither built nor installed beside vesk; looked for:" + looked;
        return false;
    }
    if (!os::is_regular_file(choice)) {
        *error = "--reader: no reader library file '" + choice + "' (give sim, pcsc, pn532 or a path)";
        return false;
    }
    *path = choice;
    return true;
}

}  // namespace vesk::tool
