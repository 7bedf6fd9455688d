// winscard.dll for the Windows test runs: the Smart Card API that the PC/SC
// RfReader.dll calls, with two readers named as vpcd names them, "Virtual
// PCD 00 00" (where the card lies) and "Virtual PCD 00 01" (always empty),
// and behind them the same vcard::VirtualCard that vesk-vcard serves on
// Linux. Wine's own winscard.dll is a stub; under WINEDLLOVERRIDES=winscard=n
// this file lying beside the program (or beside RfReader.dll) replaces it.
//
// It is strict where Windows is: handles are checked (a released, foreign or
// card-for-context handle fails), SCardTransmit wants the active protocol's
// PCI and answers a short buffer with SCARD_E_INSUFFICIENT_BUFFER and the
// needed length, SCardGetStatusChange really waits and sets the state bits
// and the event count, and a removed or reset card shows as
// SCARD_W_REMOVED_CARD / SCARD_W_RESET_CARD on the handles connected to it.
//
// Settings: words separated by '|', from the environment variable
// VESK_WINSCARD (read at the process's first call) or handed to the
// exported VeskWinscard_Configure (which replaces the whole setting):
//   --no-service      every SCardEstablishContext fails: SCARD_E_NO_SERVICE
//   --no-readers      the reader list is empty: SCARD_E_NO_READERS_AVAILABLE
//   --restart-service the service stopped and started again, as Windows does
//                     when the last reader is unplugged and one comes back:
//                     every context (and card handle) established before
//                     fails with SCARD_E_SERVICE_STOPPED from now on
//   --card            a card lies on "Virtual PCD 00 00", described by
//                     vesk-vcard's card options among the words: --image,
//                     --4k, --uid, --atr, --report (command counts after
//                     every command), --save (the card image, written when
//                     laid and after every change), --disconnect-after N
//                     (the card leaves the field during command N+1)
#define WINSCARDAPI __declspec(dllexport)
#define WINSCARDDATA __declspec(dllexport)
#include <windows.h>
#include <winscard.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mifare/image_file.h"
#include "vcard_options.h"
#include "virtual_card.h"

extern "C" {
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}

namespace {

const char *const kReaderNames[] = {"Virtual PCD 00 00", "Virtual PCD 00 01"};
constexpr int kReaders = 2;
constexpr int kCardReader = 0;
// Distinct ranges, so a context passed as a card handle (or the reverse) is
// as foreign as any other number; values are never reused.
constexpr ULONG_PTR kContextBase = 0x5C000000;
constexpr ULONG_PTR kCardBase = 0x5D000000;
constexpr DWORD kMaxApdu = 5 + 255 + 1;
constexpr DWORD kPollMs = 5;

struct Context {
    std::vector<void *> allocations;  // SCARD_AUTOALLOCATE buffers not yet freed
    bool stale = false;               // of a service that has stopped since
};

struct CardHandle {
    SCARDCONTEXT context;
    int reader;
    DWORD share;
    DWORD protocol;
    unsigned long insertion;  // which laying of the card it was connected to
    unsigned long resets;     // the card's reset count it last saw
};

struct Stack {
    bool configured = false;
    bool no_service = false;
    bool no_readers = false;
    // The card in the field of reader 0.
    std::unique_ptr<vcard::VirtualCard> card;
    vcard::CardOptions options;
    bool powered = false;
    unsigned long insertion = 0;  // counts layings of a card
    unsigned long resets = 0;     // counts resets and power cycles
    unsigned long events = 0;     // reader 0's insertions and removals
    long answered = 0;
    ULONG_PTR next_context = kContextBase + 1;
    ULONG_PTR next_card = kCardBase + 1;
    std::map<SCARDCONTEXT, Context> contexts;
    std::map<SCARDHANDLE, CardHandle> cards;
};

Stack g_stack;
SRWLOCK g_lock = SRWLOCK_INIT;

class Lock {
  public:
    Lock() { AcquireSRWLockExclusive(&g_lock); }
    ~Lock() { ReleaseSRWLockExclusive(&g_lock); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

void report(const Stack &s)
{
    if (!s.card || s.options.report.empty())
        return;
    const std::string text = vcard::format_counts(s.card->counts());
    mifare::replace_file(s.options.report, text.data(), text.size());
}

void save(const Stack &s)
{
    if (!s.card || s.options.save.empty())
        return;
    std::uint8_t image[mifare::IMAGE_SIZE_4K];
    s.card->card().export_image(image, sizeof image);
    mifare::replace_file(s.options.save, image, s.card->card().image_size());
}

void remove_card(Stack &s)
{
    if (!s.card)
        return;
    report(s);
    s.card.reset();
    s.powered = false;
    ++s.events;
}

std::vector<std::string> split(const char *words)
{
    std::vector<std::string> out;
    std::string word;
    for (const char *p = words; p && *p; ++p) {
        if (*p == '|') {
            if (!word.empty())
                out.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty())
        out.push_back(word);
    return out;
}

// Replaces the whole setting; false (nothing changed) when a word is wrong.
bool configure(Stack &s, const char *words)
{
    const std::vector<std::string> args = split(words);
    bool no_service = false, no_readers = false, card = false, restart = false;
    vcard::CardOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const int taken = vcard::parse_card_option(args, &i, &options);
        if (taken < 0)
            return false;
        if (taken > 0)
            continue;
        if (args[i] == "--no-service")
            no_service = true;
        else if (args[i] == "--no-readers")
            no_readers = true;
        else if (args[i] == "--card")
            card = true;
        else if (args[i] == "--restart-service")
            restart = true;
        else
            return false;
    }
    std::unique_ptr<vcard::VirtualCard> laid;
    if (card) {
        const std::uint8_t zero_uid[mifare::UID_SIZE] = {};
        mifare::Card model(mifare::CardType::Classic1K, zero_uid);
        if (!vcard::load_card(options, &model))
            return false;
        laid.reset(new vcard::VirtualCard(model));
        if (!options.atr.empty() && !laid->set_atr(options.atr.data(), options.atr.size()))
            return false;
    }
    remove_card(s);
    if (restart)
        for (auto &c : s.contexts) c.second.stale = true;
    s.configured = true;
    s.no_service = no_service;
    s.no_readers = no_readers;
    s.options = options;
    if (laid) {
        s.card = std::move(laid);
        s.answered = 0;
        ++s.insertion;
        ++s.events;
        report(s);
        save(s);
    }
    return true;
}

Stack &stack()
{
    if (!g_stack.configured) {
        char words[4096];
        const DWORD n = GetEnvironmentVariableA("VESK_WINSCARD", words, sizeof words);
        if (n >= sizeof words || (n > 0 && !configure(g_stack, words))) {
            // Said once, so a run with a mistyped setting is not taken for a
            // run without a card.
            std::fprintf(stderr, "winscard.dll (test double): VESK_WINSCARD=%s is not a usable setting\n",
                         n < sizeof words ? words : "(too long)");
            configure(g_stack, "");
        } else if (n == 0) {
            configure(g_stack, "");
        }
    }
    return g_stack;
}

int reader_index(const char *name)
{
    for (int i = 0; i < kReaders; ++i)
        if (std::strcmp(name, kReaderNames[i]) == 0)
            return i;
    return -1;
}

bool card_present(const Stack &s, int reader) { return reader == kCardReader && s.card != nullptr; }

std::size_t card_atr(Stack &s, std::uint8_t *atr)
{
    return s.card ? s.card->control(vcard::CTRL_GET_ATR, atr) : 0;
}

Context *context_of(Stack &s, SCARDCONTEXT context)
{
    const auto it = s.contexts.find(context);
    return it == s.contexts.end() ? nullptr : &it->second;
}

CardHandle *card_of(Stack &s, SCARDHANDLE card)
{
    const auto it = s.cards.find(card);
    return it == s.cards.end() ? nullptr : &it->second;
}

// SCARD_S_SUCCESS for a context of the running service.
LONG check_context(Stack &s, SCARDCONTEXT context)
{
    const Context *c = context_of(s, context);
    if (!c)
        return SCARD_E_INVALID_HANDLE;
    return c->stale ? SCARD_E_SERVICE_STOPPED : SCARD_S_SUCCESS;
}

// The card handle, or null with *rv saying why not.
CardHandle *live_card(Stack &s, SCARDHANDLE card, LONG *rv)
{
    CardHandle *h = card_of(s, card);
    *rv = !h ? SCARD_E_INVALID_HANDLE : check_context(s, h->context);
    return *rv == SCARD_S_SUCCESS ? h : nullptr;
}

// What a connected handle may do with its card now.
LONG card_state(const Stack &s, const CardHandle &h)
{
    if (!s.card || h.insertion != s.insertion)
        return SCARD_W_REMOVED_CARD;
    if (h.resets != s.resets)
        return SCARD_W_RESET_CARD;
    return SCARD_S_SUCCESS;
}

void power_on(Stack &s)
{
    std::uint8_t ignored[vcard::RESPONSE_MAX];
    if (!s.powered)
        s.card->control(vcard::CTRL_POWER_ON, ignored);
    s.powered = true;
}

void reset_card(Stack &s, bool unpower)
{
    if (!s.card)
        return;
    std::uint8_t ignored[vcard::RESPONSE_MAX];
    if (unpower) {
        s.card->control(vcard::CTRL_POWER_OFF, ignored);
        s.powered = false;
    } else {
        s.card->control(vcard::CTRL_RESET, ignored);
        s.powered = true;
    }
    ++s.resets;
    report(s);
}

// Whether a handle of the running service holds the card now in the reader.
bool in_use(const Stack &s, int reader, bool exclusive_only)
{
    for (const auto &c : s.cards) {
        const CardHandle &h = c.second;
        const auto context = s.contexts.find(h.context);
        if (h.reader == reader && h.insertion == s.insertion && context != s.contexts.end() &&
            !context->second.stale && (!exclusive_only || h.share == SCARD_SHARE_EXCLUSIVE))
            return true;
    }
    return false;
}

// Copies a string or multi-string of `size` characters to the caller as the
// in/out length and SCARD_AUTOALLOCATE rules say.
LONG give_out(Context *owner, const void *data, DWORD size, void *buffer, DWORD *length)
{
    if (!buffer) {
        *length = size;
        return SCARD_S_SUCCESS;
    }
    if (*length == SCARD_AUTOALLOCATE) {
        if (!owner)
            return SCARD_E_INVALID_PARAMETER;
        void *copy = HeapAlloc(GetProcessHeap(), 0, size);
        if (!copy)
            return SCARD_E_NO_MEMORY;
        std::memcpy(copy, data, size);
        owner->allocations.push_back(copy);
        *static_cast<void **>(buffer) = copy;
        *length = size;
        return SCARD_S_SUCCESS;
    }
    if (*length < size) {
        *length = size;
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, data, size);
    *length = size;
    return SCARD_S_SUCCESS;
}

// A reader's state word: state bits, and the event count in the high word.
DWORD reader_state(Stack &s, int reader)
{
    DWORD state;
    if (!card_present(s, reader))
        state = SCARD_STATE_EMPTY;
    else if (in_use(s, reader, true))
        state = SCARD_STATE_PRESENT | SCARD_STATE_INUSE | SCARD_STATE_EXCLUSIVE;
    else if (in_use(s, reader, false))
        state = SCARD_STATE_PRESENT | SCARD_STATE_INUSE;
    else
        state = SCARD_STATE_PRESENT;
    const unsigned long events = reader == kCardReader ? s.events : 0;
    return state | static_cast<DWORD>((events & 0xFFFF) << 16);
}

constexpr DWORD kStateBits = SCARD_STATE_EMPTY | SCARD_STATE_PRESENT | SCARD_STATE_INUSE | SCARD_STATE_EXCLUSIVE |
                             SCARD_STATE_MUTE | SCARD_STATE_UNAVAILABLE | SCARD_STATE_ATRMATCH |
                             SCARD_STATE_UNKNOWN | SCARD_STATE_UNPOWERED;

// Fills each entry's event state; true when any entry differs from what its
// caller believes.
bool look(Stack &s, SCARD_READERSTATEA *states, DWORD count)
{
    bool changed = false;
    for (DWORD i = 0; i < count; ++i) {
        SCARD_READERSTATEA &e = states[i];
        if (e.dwCurrentState & SCARD_STATE_IGNORE)
            continue;
        const int reader = s.no_readers || !e.szReader ? -1 : reader_index(e.szReader);
        DWORD now;
        if (reader < 0) {
            now = SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE;
            e.cbAtr = 0;
        } else {
            now = reader_state(s, reader);
            std::uint8_t atr[vcard::RESPONSE_MAX];
            const std::size_t n = card_present(s, reader) ? card_atr(s, atr) : 0;
            e.cbAtr = static_cast<DWORD>(n <= sizeof e.rgbAtr ? n : sizeof e.rgbAtr);
            std::memcpy(e.rgbAtr, atr, e.cbAtr);
        }
        const DWORD believed = e.dwCurrentState;
        const bool differs = believed == SCARD_STATE_UNAWARE || (believed & kStateBits) != (now & kStateBits) ||
                             ((believed & 0xFFFF0000) != 0 && (believed & 0xFFFF0000) != (now & 0xFFFF0000));
        e.dwEventState = now | (differs ? SCARD_STATE_CHANGED : 0);
        changed = changed || differs;
    }
    return changed;
}

}  // namespace

extern "C" {

LONG WINAPI SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext)
{
    Lock lock;
    Stack &s = stack();
    if (!phContext)
        return SCARD_E_INVALID_PARAMETER;
    if (dwScope != SCARD_SCOPE_USER && dwScope != SCARD_SCOPE_SYSTEM)
        return SCARD_E_INVALID_VALUE;
    if (s.no_service)
        return SCARD_E_NO_SERVICE;
    const SCARDCONTEXT context = s.next_context++;
    s.contexts[context] = Context();
    *phContext = context;
    return SCARD_S_SUCCESS;
}

LONG WINAPI SCardIsValidContext(SCARDCONTEXT hContext)
{
    Lock lock;
    return check_context(stack(), hContext);
}

LONG WINAPI SCardReleaseContext(SCARDCONTEXT hContext)
{
    Lock lock;
    Stack &s = stack();
    Context *c = context_of(s, hContext);
    if (!c)
        return SCARD_E_INVALID_HANDLE;
    for (void *p : c->allocations) HeapFree(GetProcessHeap(), 0, p);
    // Its card handles end with it.
    for (auto it = s.cards.begin(); it != s.cards.end();)
        it = it->second.context == hContext ? s.cards.erase(it) : std::next(it);
    s.contexts.erase(hContext);
    return SCARD_S_SUCCESS;
}

LONG WINAPI SCardFreeMemory(SCARDCONTEXT hContext, LPCVOID pvMem)
{
    Lock lock;
    Stack &s = stack();
    const LONG rv = check_context(s, hContext);
    if (rv != SCARD_S_SUCCESS)
        return rv;
    Context *c = context_of(s, hContext);
    for (auto it = c->allocations.begin(); it != c->allocations.end(); ++it)
        if (*it == pvMem) {
            HeapFree(GetProcessHeap(), 0, *it);
            c->allocations.erase(it);
            return SCARD_S_SUCCESS;
        }
    return SCARD_E_INVALID_PARAMETER;
}

LONG WINAPI SCardListReadersA(SCARDCONTEXT hContext, LPCSTR, LPSTR mszReaders, LPDWORD pcchReaders)
{
    Lock lock;
    Stack &s = stack();
    // A null context lists outside any context, as Windows allows.
    Context *c = nullptr;
    if (hContext) {
        const LONG rv = check_context(s, hContext);
        if (rv != SCARD_S_SUCCESS)
            return rv;
        c = context_of(s, hContext);
    }
    if (!pcchReaders)
        return SCARD_E_INVALID_PARAMETER;
    if (s.no_service)
        return SCARD_E_NO_SERVICE;
    if (s.no_readers)
        return SCARD_E_NO_READERS_AVAILABLE;
    std::string list;
    for (const char *name : kReaderNames) list.append(name).push_back('\0');
    list.push_back('\0');
    return give_out(c, list.data(), static_cast<DWORD>(list.size()), mszReaders, pcchReaders);
}

LONG WINAPI SCardConnectA(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode, DWORD dwPreferredProtocols,
                          LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol)
{
    Lock lock;
    Stack &s = stack();
    const LONG rv = check_context(s, hContext);
    if (rv != SCARD_S_SUCCESS)
        return rv;
    if (!szReader || !phCard || !pdwActiveProtocol)
        return SCARD_E_INVALID_PARAMETER;
    if (dwShareMode != SCARD_SHARE_SHARED && dwShareMode != SCARD_SHARE_EXCLUSIVE)
        return SCARD_E_INVALID_VALUE;  // no direct connections to this reader
    if (dwPreferredProtocols == 0 || (dwPreferredProtocols & ~(SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)) != 0)
        return SCARD_E_INVALID_VALUE;
    const int reader = s.no_readers ? -1 : reader_index(szReader);
    if (reader < 0)
        return SCARD_E_UNKNOWN_READER;
    if (!card_present(s, reader))
        return SCARD_E_NO_SMARTCARD;
    // A contactless storage card speaks T=1 only.
    if (!(dwPreferredProtocols & SCARD_PROTOCOL_T1))
        return SCARD_E_PROTO_MISMATCH;
    if (in_use(s, reader, true) || (dwShareMode == SCARD_SHARE_EXCLUSIVE && in_use(s, reader, false)))
        return SCARD_E_SHARING_VIOLATION;
    power_on(s);
    report(s);
    const SCARDHANDLE card = s.next_card++;
    s.cards[card] = CardHandle{hContext, reader, dwShareMode, SCARD_PROTOCOL_T1, s.insertion, s.resets};
    *phCard = card;
    *pdwActiveProtocol = SCARD_PROTOCOL_T1;
    return SCARD_S_SUCCESS;
}

LONG WINAPI SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode, DWORD dwPreferredProtocols,
                           DWORD dwInitialization, LPDWORD pdwActiveProtocol)
{
    Lock lock;
    Stack &s = stack();
    LONG live;
    CardHandle *h = live_card(s, hCard, &live);
    if (!h)
        return live;
    if (!pdwActiveProtocol)
        return SCARD_E_INVALID_PARAMETER;
    if ((dwShareMode != SCARD_SHARE_SHARED && dwShareMode != SCARD_SHARE_EXCLUSIVE) ||
        dwPreferredProtocols == 0 || (dwPreferredProtocols & ~(SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)) != 0 ||
        (dwInitialization != SCARD_LEAVE_CARD && dwInitialization != SCARD_RESET_CARD &&
         dwInitialization != SCARD_UNPOWER_CARD))
        return SCARD_E_INVALID_VALUE;
    if (!card_present(s, h->reader))
        return SCARD_E_NO_SMARTCARD;
    if (!(dwPreferredProtocols & SCARD_PROTOCOL_T1))
        return SCARD_E_PROTO_MISMATCH;
    if (dwInitialization == SCARD_RESET_CARD) {
        reset_card(s, false);
    } else if (dwInitialization == SCARD_UNPOWER_CARD) {
        reset_card(s, true);
        power_on(s);
        report(s);
    }
    h->insertion = s.insertion;
    h->resets = s.resets;
    h->share = dwShareMode;
    *pdwActiveProtocol = h->protocol;
    return SCARD_S_SUCCESS;
}

LONG WINAPI SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition)
{
    Lock lock;
    Stack &s = stack();
    CardHandle *h = card_of(s, hCard);
    if (!h)
        return SCARD_E_INVALID_HANDLE;
    if (dwDisposition != SCARD_LEAVE_CARD && dwDisposition != SCARD_RESET_CARD &&
        dwDisposition != SCARD_UNPOWER_CARD && dwDisposition != SCARD_EJECT_CARD)
        return SCARD_E_INVALID_VALUE;
    if (check_context(s, h->context) == SCARD_S_SUCCESS && card_state(s, *h) != SCARD_W_REMOVED_CARD &&
        dwDisposition != SCARD_LEAVE_CARD)
        reset_card(s, dwDisposition != SCARD_RESET_CARD);
    s.cards.erase(hCard);
    return SCARD_S_SUCCESS;
}

LONG WINAPI SCardStatusA(SCARDHANDLE hCard, LPSTR mszReaderNames, LPDWORD pcchReaderLen, LPDWORD pdwState,
                         LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen)
{
    Lock lock;
    Stack &s = stack();
    LONG live;
    CardHandle *h = live_card(s, hCard, &live);
    if (!h)
        return live;
    if ((mszReaderNames && !pcchReaderLen) || (pbAtr && !pcbAtrLen))
        return SCARD_E_INVALID_PARAMETER;
    const LONG state = card_state(s, *h);
    if (state != SCARD_S_SUCCESS)
        return state;
    Context *owner = context_of(s, h->context);
    std::string name = kReaderNames[h->reader];
    name.append(2, '\0');  // a multi-string of one name
    if (pcchReaderLen) {
        const LONG rv = give_out(owner, name.data(), static_cast<DWORD>(name.size()), mszReaderNames, pcchReaderLen);
        if (rv != SCARD_S_SUCCESS)
            return rv;
    }
    if (pcbAtrLen) {
        std::uint8_t atr[vcard::RESPONSE_MAX];
        const std::size_t n = card_atr(s, atr);
        const LONG rv = give_out(owner, atr, static_cast<DWORD>(n), pbAtr, pcbAtrLen);
        if (rv != SCARD_S_SUCCESS)
            return rv;
    }
    if (pdwState)
        *pdwState = SCARD_SPECIFIC;
    if (pdwProtocol)
        *pdwProtocol = h->protocol;
    return SCARD_S_SUCCESS;
}

LONG WINAPI SCardGetStatusChangeA(SCARDCONTEXT hContext, DWORD dwTimeout, LPSCARD_READERSTATEA rgReaderStates,
                                  DWORD cReaders)
{
    const DWORD start = GetTickCount();
    for (;;) {
        {
            Lock lock;
            Stack &s = stack();
            const LONG rv = check_context(s, hContext);
            if (rv != SCARD_S_SUCCESS)
                return rv;
            if (cReaders > MAXIMUM_SMARTCARD_READERS)
                return SCARD_E_INVALID_VALUE;
            if (cReaders > 0 && !rgReaderStates)
                return SCARD_E_INVALID_PARAMETER;
            if (s.no_service)
                return SCARD_E_NO_SERVICE;
            if (look(s, rgReaderStates, cReaders))
                return SCARD_S_SUCCESS;
        }
        const DWORD waited = GetTickCount() - start;
        if (dwTimeout != INFINITE && waited >= dwTimeout)
            return SCARD_E_TIMEOUT;
        DWORD pause = kPollMs;
        if (dwTimeout != INFINITE && dwTimeout - waited < pause)
            pause = dwTimeout - waited;
        Sleep(pause);
    }
}

LONG WINAPI SCardTransmit(SCARDHANDLE hCard, LPCSCARD_IO_REQUEST pioSendPci, LPCBYTE pbSendBuffer,
                          DWORD cbSendLength, LPSCARD_IO_REQUEST pioRecvPci, LPBYTE pbRecvBuffer,
                          LPDWORD pcbRecvLength)
{
    Lock lock;
    Stack &s = stack();
    LONG live;
    CardHandle *h = live_card(s, hCard, &live);
    if (!h)
        return live;
    if (!pioSendPci || !pbSendBuffer || !pbRecvBuffer || !pcbRecvLength || cbSendLength == 0 ||
        *pcbRecvLength == SCARD_AUTOALLOCATE)
        return SCARD_E_INVALID_PARAMETER;
    if (pioSendPci->cbPciLength < sizeof(SCARD_IO_REQUEST))
        return SCARD_E_INVALID_PARAMETER;
    if (pioSendPci->dwProtocol != h->protocol)
        return SCARD_E_PROTO_MISMATCH;
    if (cbSendLength > kMaxApdu)
        return SCARD_E_INVALID_VALUE;
    const LONG state = card_state(s, *h);
    if (state != SCARD_S_SUCCESS)
        return state;
    if (s.options.disconnect_after >= 0 && s.answered >= s.options.disconnect_after) {
        remove_card(s);  // the card leaves the field in the middle of the command
        return SCARD_W_REMOVED_CARD;
    }
    std::uint8_t response[vcard::RESPONSE_MAX];
    const unsigned long updates = s.card->counts().update_binary;
    const std::size_t n = s.card->apdu(pbSendBuffer, cbSendLength, response);
    ++s.answered;
    report(s);
    if (s.card->counts().update_binary != updates)
        save(s);
    if (*pcbRecvLength < n) {
        *pcbRecvLength = static_cast<DWORD>(n);
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(pbRecvBuffer, response, n);
    *pcbRecvLength = static_cast<DWORD>(n);
    if (pioRecvPci && pioRecvPci->cbPciLength >= sizeof(SCARD_IO_REQUEST))
        pioRecvPci->dwProtocol = h->protocol;
    return SCARD_S_SUCCESS;
}

// The controls of the tests, reached through GetProcAddress on this module.

// Tells this double from Wine's winscard.dll.
__declspec(dllexport) int VeskWinscard_Probe(void) { return 0x5643; }

// Replaces the setting (the words described at the top); 0, or -1 when a
// word is wrong or the card image unusable (then nothing changed).
__declspec(dllexport) int VeskWinscard_Configure(const char *words)
{
    Lock lock;
    return configure(g_stack, words) ? 0 : -1;
}

// 1 while a card lies in the field.
__declspec(dllexport) int VeskWinscard_CardPresent(void)
{
    Lock lock;
    return stack().card ? 1 : 0;
}

}  // extern "C"
