/*
 * Runs the PC/SC stack for POSIX tests: an exclusive file lock keeps test processes from sharing
 * pcscd at the same time, pcscd is started as a helper process only when none answers, and a
 * vesk-vcard helper feeds the vpcd virtual reader. g_pcscd holds the pid of a pcscd started here
 * (-1 otherwise) and g_lock the descriptor of the held lock. SetUp takes the lock before it probes
 * or starts the service. TearDown stops the card, then stops or drains pcscd, and releases the
 * lock last. EmptyReaderListTest starts its own pcscd with an empty reader directory, so it will
 * not reuse a pcscd that is already running.
 */
#include "pcsc_fixture.h"
#include "support/os.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <winscard.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace pt {

namespace {

// Tried in this order; the first executable path found is used.
constexpr const char *kPcscdCandidates[] = {"/usr/sbin/pcscd", "/usr/local/sbin/pcscd", "/sbin/pcscd"};
constexpr const char *kVpcdConfig = "/etc/reader.conf.d/vpcd";

// Set by ensure_pcscd; reset to -1 when the helper exits or is stopped, so pcscd_started_here()
// turns false.
int g_pcscd = -1;
int g_lock = -1;

// Returns an empty string when no candidate is executable; callers test empty().
std::string find_pcscd()
{
    for (const char *path : kPcscdCandidates)
        if (access(path, X_OK) == 0)
            return path;
    return "";
}

}  // namespace

void lock_stack()
{
    // A second call while the lock is held does nothing, so one unlock_stack releases it.
    if (g_lock >= 0)
        return;
    g_lock = open("/tmp/vesk-pcsc.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // If open fails the test goes on without the lock; flock blocks until exclusive and is retried
    // only when a signal interrupts it.
    if (g_lock >= 0)
        while (flock(g_lock, LOCK_EX) != 0 && errno == EINTR) {
        }
}

void unlock_stack()
{
    // Closing the descriptor releases the flock.
    if (g_lock >= 0)
        close(g_lock);
    g_lock = -1;
}

bool pcscd_running()
{
    SCARDCONTEXT context;
    // pcscd counts as running when a system-scope context can be established; the context is
    // released at once.
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    SCardReleaseContext(context);
    return true;
}

bool pcscd_started_here() { return g_pcscd > 0; }

bool stack_required() { return in_ci(); }

long process_id() { return static_cast<long>(getpid()); }

bool without_service()
{
    // pcsc-lite looks for pcscd at this socket: nothing listens there.
    return setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1) == 0;
}

std::string stack_unavailable()
{
    if (find_pcscd().empty())
        return "pcscd is not installed (apt-get install pcscd vsmartcard-vpcd)";
    if (access(kVpcdConfig, R_OK) != 0)
        return std::string("the vpcd virtual reader is not installed (no ") + kVpcdConfig +
               "; apt-get install vsmartcard-vpcd)";
    // Only a root process can start pcscd here, so a stopped service is a reason to skip only when
    // not root.
    if (!pcscd_running() && geteuid() != 0)
        return "pcscd is not running and only root can start it here";
    return "";
}

std::string ensure_pcscd(const std::string &work_dir, const std::string &config_dir)
{
    // A running pcscd is reused for the default readers, but it cannot serve a custom config
    // directory, because its readers were configured elsewhere.
    if (pcscd_running())
        return config_dir.empty() ? "" : "a pcscd not started by this test is running";
    const std::string pcscd = find_pcscd();
    if (pcscd.empty())
        return "pcscd is not installed";
    std::vector<std::string> args = {pcscd, "--foreground", "--debug"};
    if (!config_dir.empty()) {
        args.push_back("--config");
        args.push_back(config_dir);
    }
    // A negative pid means the fork failed; --debug output goes to pcscd.log in the work
    // directory.
    g_pcscd = vt::os::start_helper(args, work_dir + "/pcscd.log");
    if (g_pcscd < 0)
        return "cannot fork pcscd";
    // Ready when it answers; with the vpcd driver, once the reader is listed.
    const bool ready = vt::wait_until(10000, [&] {
        // An early exit ends the wait with true, and g_pcscd = -1 lets the check below tell this
        // apart from a timeout.
        if (vt::os::helper_ended(g_pcscd)) {
            g_pcscd = -1;
            return true;
        }
        // With a custom config no reader is expected, so an answer is enough; otherwise the vpcd
        // reader must also be listed.
        return pcscd_running() && (!config_dir.empty() || reader_index(kVpcdReader) >= 0);
    });
    if (g_pcscd < 0)
        return "pcscd exited at start; see " + work_dir + "/pcscd.log";
    if (!ready) {
        // A pcscd that never came up is stopped so the next test does not meet it half started.
        stop_pcscd();
        return "pcscd did not come up within 10 s; see " + work_dir + "/pcscd.log";
    }
    return "";
}

void stop_pcscd()
{
    if (g_pcscd > 0)
        vt::os::stop_helper(g_pcscd);
    g_pcscd = -1;
}

// ---- VirtualCard

VirtualCard::~VirtualCard() { stop(); }

bool VirtualCard::start(const std::string &work_dir, const std::vector<std::string> &args, std::string *why)
{
    stop();
    report_ = work_dir + "/vcard-counts.txt";
    // The old report is deleted so that counts read later come only from this card.
    std::remove(report_.c_str());
    std::vector<std::string> argv = {VESK_VCARD_PATH, "--report", report_};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = vt::os::start_helper(vt::os::target_command(argv), work_dir + "/vcard.log");
    if (pid_ < 0) {
        *why = "cannot fork vesk-vcard";
        return false;
    }
    return true;
}

void VirtualCard::stop()
{
    if (pid_ > 0)
        vt::os::stop_helper(static_cast<int>(pid_));
    pid_ = -1;
}

bool VirtualCard::running()
{
    if (pid_ <= 0)
        return false;
    // An ended helper is forgotten so that stop() never signals a stale pid.
    if (vt::os::helper_ended(static_cast<int>(pid_))) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool VirtualCard::wait_exit(int ms)
{
    return vt::wait_until(ms, [this] { return !running(); });
}

// ---- PcscTest

void PcscTest::SetUp()
{
    // Taken before any early return; gtest still runs TearDown, which releases it.
    lock_stack();
    work_dir_ = make_work_dir();
    const std::string why = stack_unavailable();
    if (!why.empty())
        PT_UNAVAILABLE(why);
    const std::string failed = ensure_pcscd(work_dir_);
    if (!failed.empty())
        PT_UNAVAILABLE(failed);
    // A card left by an earlier test must be gone before this one lays its own.
    ASSERT_TRUE(wait_card(kVpcdReader, false, 5000)) << "the vpcd reader still holds a card";
    port_ = reader_index(kVpcdReader);
    if (port_ < 0)
        PT_UNAVAILABLE(std::string("pcscd runs without the reader ") + kVpcdReader);
}

void PcscTest::TearDown()
{
    card_.stop();
    // A pcscd started here is stopped; a shared one is given up to 5 s to drop the card, so the
    // next SetUp finds the reader empty.
    if (pcscd_started_here())
        stop_pcscd();
    else
        wait_card(kVpcdReader, false, 5000);
    // On failure or skip the work directory is kept and its path printed.
    if (!HasFailure() && !IsSkipped())
        remove_work_dir(work_dir_);
    else
        std::printf("logs of the PC/SC stack: %s\n", work_dir_.c_str());
    unlock_stack();
}

void EmptyReaderListTest::SetUp()
{
    lock_stack();
    work_dir_ = make_work_dir();
    const std::string why = stack_unavailable();
    if (!why.empty())
        PT_UNAVAILABLE(why);
    // An empty reader.conf.d passed as --config makes pcscd list no readers.
    const std::string config = work_dir_ + "/reader.conf.d";
    fs::create_directories(config);
    const std::string failed = ensure_pcscd(work_dir_, config);
    if (!failed.empty())
        PT_UNAVAILABLE(failed);
}

void EmptyReaderListTest::TearDown()
{
    // Does nothing when SetUp skipped before pcscd was started, because g_pcscd is then -1.
    stop_pcscd();
    if (!HasFailure() && !IsSkipped())
        remove_work_dir(work_dir_);
    unlock_stack();
}

void PcscTest::remove_card()
{
    card_.stop();
    ASSERT_TRUE(wait_card(kVpcdReader, false, 5000)) << "pcscd still sees the card 5 s after its removal";
}

std::string PcscTest::restart_service()
{
    // A non-empty answer tells the caller to skip; a shared pcscd is not restarted.
    if (!pcscd_started_here())
        return "the pcscd running was not started by this test";
    card_.stop();
    stop_pcscd();
    const std::string failed = ensure_pcscd(work_dir_);
    if (!failed.empty())
        return failed;
    // The card comes back with the same arguments; any fatal assertion inside insert_card turns
    // into the error string.
    insert_card(card_args_);
    return HasFatalFailure() ? "the card did not come back" : "";
}

}  // namespace pt
