// The PC/SC stack of a Windows test: the test winscard.dll that this
// program imports (lying beside it, loaded under WINEDLLOVERRIDES=winscard=n)
// and that RfReader.dll then shares, set through its exported controls. A
// child process (vesk.exe) loads its own copy, which lays the same card from
// the environment variable VESK_WINSCARD.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pcsc_fixture.h"
#include "support/os.h"

namespace pt {

namespace {

constexpr const char *kSettingVariable = "VESK_WINSCARD";

struct Controls {
    int(__cdecl *probe)();
    int(__cdecl *configure)(const char *words);
    int(__cdecl *card_present)();
};

// The controls of the winscard.dll in this process; null when it is not the
// test double (Wine's builtin one, say).
const Controls *controls()
{
    static Controls c;
    static bool found = false;
    if (!found) {
        HMODULE module = GetModuleHandleA("winscard.dll");
        if (!module)
            return nullptr;
        c.probe = reinterpret_cast<int(__cdecl *)()>(reinterpret_cast<void *>(GetProcAddress(module, "VeskWinscard_Probe")));
        c.configure = reinterpret_cast<int(__cdecl *)(const char *)>(
            reinterpret_cast<void *>(GetProcAddress(module, "VeskWinscard_Configure")));
        c.card_present = reinterpret_cast<int(__cdecl *)()>(
            reinterpret_cast<void *>(GetProcAddress(module, "VeskWinscard_CardPresent")));
        if (!c.probe || !c.configure || !c.card_present || c.probe() != 0x5643)
            return nullptr;
        found = true;
    }
    return &c;
}

std::string join(const std::vector<std::string> &words)
{
    std::string out;
    for (const std::string &w : words) {
        if (!out.empty())
            out += '|';
        out += w;
    }
    return out;
}

// Sets the stack in this process and, through the environment, in every
// child started from now on. `child_words` empty: the same words.
bool configure(const std::vector<std::string> &words, const std::vector<std::string> &child_words = {})
{
    const Controls *c = controls();
    if (!c || c->configure(join(words).c_str()) != 0)
        return false;
    const std::string for_children = join(child_words.empty() ? words : child_words);
    vt::os::set_env(kSettingVariable, for_children.empty() ? nullptr : for_children.c_str());
    return true;
}

}  // namespace

void lock_stack() {}
void unlock_stack() {}

bool stack_required() { return true; }

long process_id() { return static_cast<long>(GetCurrentProcessId()); }

bool without_service() { return configure({"--no-service"}); }

std::string stack_unavailable()
{
    if (!GetModuleHandleA("winscard.dll"))
        return "no winscard.dll is loaded";
    if (!controls())
        return "the winscard.dll loaded is not the test double (is WINEDLLOVERRIDES=winscard=n set, and "
               "winscard.dll beside the test program?)";
    return "";
}

// ---- VirtualCard

VirtualCard::~VirtualCard() { stop(); }

bool VirtualCard::start(const std::string &work_dir, const std::vector<std::string> &args, std::string *why)
{
    stop();
    report_ = work_dir + "/vcard-counts.txt";
    std::remove(report_.c_str());
    std::vector<std::string> words = {"--card", "--report", report_};
    words.insert(words.end(), args.begin(), args.end());
    // A child starts from the card as it is now: the saved image, which the
    // double writes when it lays the card and after every change. Only this
    // process reports counts.
    std::vector<std::string> child = {"--card"};
    std::string saved;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--save")
            saved = args[i + 1];
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--image" && !saved.empty() && i + 1 < args.size()) {
            ++i;
            continue;
        }
        child.push_back(args[i]);
    }
    if (!saved.empty()) {
        child.push_back("--image");
        child.push_back(saved);
    }
    if (!configure(words, child)) {
        *why = "the test winscard.dll refused the card " + words.back() + " (" + stack_unavailable() + ")";
        return false;
    }
    pid_ = 1;
    return true;
}

void VirtualCard::stop()
{
    if (pid_ > 0)
        configure({});
    pid_ = -1;
}

bool VirtualCard::running()
{
    const Controls *c = controls();
    if (pid_ > 0 && (!c || !c->card_present()))
        pid_ = -1;
    return pid_ > 0;
}

bool VirtualCard::wait_exit(int ms)
{
    return vt::wait_until(ms, [this] { return !running(); });
}

// ---- PcscTest

void PcscTest::SetUp()
{
    work_dir_ = make_work_dir();
    const std::string why = stack_unavailable();
    if (!why.empty())
        PT_UNAVAILABLE(why);
    ASSERT_TRUE(configure({})) << "an empty reader";
    ASSERT_TRUE(wait_card(kVpcdReader, false, 5000)) << "the reader still holds a card";
    port_ = reader_index(kVpcdReader);
    if (port_ < 0)
        PT_UNAVAILABLE(std::string("the test winscard.dll lists no reader ") + kVpcdReader);
}

void PcscTest::TearDown()
{
    card_.stop();
    configure({});
    if (!HasFailure() && !IsSkipped())
        remove_work_dir(work_dir_);
    else
        std::printf("files of the test: %s\n", work_dir_.c_str());
}

void EmptyReaderListTest::SetUp()
{
    work_dir_ = make_work_dir();
    const std::string why = stack_unavailable();
    if (!why.empty())
        PT_UNAVAILABLE(why);
    ASSERT_TRUE(configure({"--no-readers"}));
}

void EmptyReaderListTest::TearDown()
{
    configure({});
    if (!HasFailure() && !IsSkipped())
        remove_work_dir(work_dir_);
}

void PcscTest::remove_card()
{
    card_.stop();
    ASSERT_TRUE(wait_card(kVpcdReader, false, 5000)) << "the reader still sees the card after its removal";
}

std::string PcscTest::restart_service()
{
    card_.stop();
    if (!configure({"--restart-service"}))
        return "the test winscard.dll refused --restart-service";
    insert_card(card_args_);
    return HasFatalFailure() ? "the card did not come back" : "";
}

}  // namespace pt
