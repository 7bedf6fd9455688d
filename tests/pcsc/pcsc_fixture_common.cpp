// What the PC/SC fixture does the same way on every platform.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "pcsc_api.h"
#include "pcsc_fixture.h"
#include "support/os.h"

namespace fs = std::filesystem;

namespace pt {

const char *const kVpcdReader = "Virtual PCD 00 00";

namespace {

// Asks once for the size, then fills a buffer of that size. The result holds NUL-separated names
// ending in an empty name, so the loop stops at the first empty one. Any failure gives an empty
// list, which makes reader_index return -1.
std::vector<std::string> list_readers()
{
    std::vector<std::string> names;
    SCARDCONTEXT context;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return names;
    DWORD size = 0;
    if (pcsc_ListReaders(context, nullptr, nullptr, &size) == SCARD_S_SUCCESS) {
        std::string buffer(size, '\0');
        if (pcsc_ListReaders(context, nullptr, buffer.data(), &size) == SCARD_S_SUCCESS)
            for (const char *p = buffer.c_str(); *p; p += std::strlen(p) + 1)
                names.emplace_back(p);
    }
    SCardReleaseContext(context);
    return names;
}

}  // namespace

bool in_ci()
{
    const char *ci = std::getenv("CI");
    // Both "true" and "1" count as CI; any other value does not.
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

std::string reader_path() { return vt::os::built_path(VESK_PCSC_READER_PATH); }

// The position in pcscd's list is what rf_init takes as its port.
int reader_index(const std::string &reader)
{
    const std::vector<std::string> names = list_readers();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == reader)
            return static_cast<int>(i);
    return -1;
}

bool wait_card(const std::string &reader, bool present, int ms)
{
    SCARDCONTEXT context;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    // UNAWARE with a zero first timeout makes the first call return the current state at once, so
    // a card already in the wanted state is seen without waiting.
    pcsc_ReaderState state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool reached = false;
    DWORD timeout = 0;
    for (;;) {
        const LONG rv = pcsc_GetStatusChange(context, timeout, &state, 1);
        if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT)
            break;
        // A card that is present but mute counts as absent.
        const bool has = (state.dwEventState & SCARD_STATE_PRESENT) && !(state.dwEventState & SCARD_STATE_MUTE);
        // A matching state is accepted only from a successful call, never from a timeout. Any
        // other error ends the wait with false.
        if (rv == SCARD_S_SUCCESS && has == present) {
            reached = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        // The next wait is the time left, e.g. ms 10000 with 3000 spent gives 7000.
        timeout = static_cast<DWORD>(left);
        // Reporting the last event state, minus CHANGED, as the current one makes the next call
        // block until something differs from it.
        state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    }
    SCardReleaseContext(context);
    return reached;
}

std::string make_work_dir()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Gives suite.test with each '/' replaced, as parameterized names contain it. The process id
    // is added so runs of the same test in different processes get separate folders.
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "pcsc";
    for (char &c : name)
        if (c == '/')
            c = '_';
    const fs::path dir = fs::path(vt::os::built_path(VESK_PCSC_WORK_DIR)) / (name + "." + std::to_string(process_id()));
    // Clears leftovers from an earlier run with the same name and id before use.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

void remove_work_dir(const std::string &dir)
{
    std::error_code ignored;
    // The error_code overload turns a removal failure into a silent no-op instead of an exception.
    fs::remove_all(dir, ignored);
}

std::map<std::string, long> VirtualCard::counts() const { return vt::read_counts(report_); }

long VirtualCard::count(const std::string &name) const { return vt::read_count(report_, name); }

void PcscTest::insert_card(const std::vector<std::string> &extra)
{
    // Saved so restart_service can lay the card again with the same arguments.
    card_args_ = extra;
    std::string why;
    ASSERT_TRUE(card_.start(work_dir_, extra, &why)) << why;
    // ASSERT inside a void helper only ends this function, so callers continue unless they check
    // for fatal failure.
    ASSERT_TRUE(wait_card(kVpcdReader, true, 10000)) << "the virtual card did not appear within 10 s";
}

std::string PcscTest::write_image(const std::string &name, const std::vector<unsigned char> &image)
{
    // The file is written under the test's work folder, so it is removed with that folder when the
    // test passes.
    const std::string path = work_dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    return path;
}

}  // namespace pt
