// The test winscard.dll refuses what Windows refuses: a double that took
// anything would let the PC/SC reader's mistakes through. Each case calls it
// the way Microsoft documents the function and expects Windows' answer.
#include <windows.h>
#include <winscard.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storage_card.h"

namespace {

// Names of the double's two readers, in the order SCardListReadersA lists them. SetUp puts the
// card in the first; the second stays empty throughout.
const char *const kCardReader = "Virtual PCD 00 00";
const char *const kEmptyReader = "Virtual PCD 00 01";
const BYTE kGetUid[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};

// Finds the VeskWinscard_Configure export in the winscard.dll already loaded and passes it the
// '|'-separated words. It returns -100 when the module or the export is absent, a value apart from
// the 0 for accepted words and the -1 for rejected ones.
int configure(const char *words)
{
    using Fn = int(__cdecl *)(const char *);
    // GetModuleHandleA only finds a module that is already loaded. The SCard imports of this test
    // binary are what load winscard.dll.
    HMODULE module = GetModuleHandleA("winscard.dll");
    Fn fn = module ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, "VeskWinscard_Configure")))
                   : nullptr;
    return fn ? fn(words) : -100;
}

// Every test starts with the first reader holding a card whose UID is 0A0B0C0D, and with context_
// established in user scope. TearDown undoes both, so no configuration carries over to the next
// test.
class WinscardDouble : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // ASSERT in SetUp stops the test before any SCard call if the double is absent. Without
        // it, the tests would run against the system's smart-card service.
        ASSERT_EQ(configure("--card|--uid|0A0B0C0D"), 0) << "the test winscard.dll is not the one loaded";
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_), SCARD_S_SUCCESS);
    }
    void TearDown() override
    {
        // The result is left unchecked. In ContextsOfAStoppedServiceFailForGood, context_ belongs
        // to a service that was restarted.
        SCardReleaseContext(context_);
        // An empty configuration leaves no card, as the "card leaves" steps in later tests also
        // rely on.
        configure("");
    }
    // Offers both T=0 and T=1 and expects the double's card to choose T=1. It uses EXPECT because
    // gtest's ASSERT macros only work in functions returning void. On failure it returns the
    // handle as 0 and the test goes on.
    SCARDHANDLE connect()
    {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        EXPECT_EQ(SCardConnectA(context_, kCardReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                &card, &protocol),
                  SCARD_S_SUCCESS);
        EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
        return card;
    }
    // Sends kGetUid over T=1 into a 32-byte buffer, which is larger than the 6 bytes the answer
    // needs. The response bytes are discarded. The caller gets the return code and, through got if
    // given, the length the double wrote back.
    LONG get_uid(SCARDHANDLE card, DWORD *got = nullptr)
    {
        BYTE response[32];
        DWORD size = sizeof response;
        const LONG rv = SCardTransmit(card, SCARD_PCI_T1, kGetUid, sizeof kGetUid, nullptr, response, &size);
        if (got)
            *got = size;
        return rv;
    }
    SCARDCONTEXT context_ = 0;
};

TEST_F(WinscardDouble, ContextsAreCheckedAndReleasedOnce)
{
    SCARDCONTEXT other = 0;
    // 7 is none of the SCARD_SCOPE values, so it is refused before the null-pointer check matters.
    EXPECT_EQ(SCardEstablishContext(7, nullptr, nullptr, &other), static_cast<LONG>(SCARD_E_INVALID_VALUE));
    EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, nullptr),
              static_cast<LONG>(SCARD_E_INVALID_PARAMETER));
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &other), SCARD_S_SUCCESS);
    // Each establish hands out its own value, so releasing one context cannot end another.
    EXPECT_NE(other, context_);
    const SCARDHANDLE card = connect();
    DWORD size = 0;
    struct Case {
        const char *what;
        SCARDCONTEXT context;
    };
    const Case foreign[] = {{"a number never handed out", 0x1234}, {"a card handle", card}};
    for (const Case &c : foreign) {
        EXPECT_EQ(SCardListReadersA(c.context, nullptr, nullptr, &size), static_cast<LONG>(SCARD_E_INVALID_HANDLE))
            << c.what;
        EXPECT_EQ(SCardIsValidContext(c.context), static_cast<LONG>(SCARD_E_INVALID_HANDLE)) << c.what;
    }
    EXPECT_EQ(SCardTransmit(context_, SCARD_PCI_T1, kGetUid, sizeof kGetUid, nullptr, nullptr, &size),
              static_cast<LONG>(SCARD_E_INVALID_HANDLE))
        << "a context as a card handle";
    EXPECT_EQ(SCardReleaseContext(other), SCARD_S_SUCCESS);
    // A context is released only once. The second release and any later use see
    // SCARD_E_INVALID_HANDLE.
    EXPECT_EQ(SCardReleaseContext(other), static_cast<LONG>(SCARD_E_INVALID_HANDLE));
    EXPECT_EQ(SCardIsValidContext(other), static_cast<LONG>(SCARD_E_INVALID_HANDLE));
    // Releasing a context ends its card handles.
    EXPECT_EQ(SCardReleaseContext(context_), SCARD_S_SUCCESS);
    // The card handle from connect() belonged to context_. Even its disconnect is refused now.
    EXPECT_EQ(get_uid(card), static_cast<LONG>(SCARD_E_INVALID_HANDLE));
    EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), static_cast<LONG>(SCARD_E_INVALID_HANDLE));
    // TearDown releases context_, so a live one is established again for it.
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_), SCARD_S_SUCCESS);
}

TEST_F(WinscardDouble, ReaderListFollowsTheLengthRules)
{
    // A multi-string holds each name with its NUL plus a closing NUL. With 17-character names,
    // that is 17+1+17+1+1 = 37 characters.
    const std::string expected = std::string(kCardReader) + '\0' + kEmptyReader + '\0' + '\0';
    DWORD size = 0;
    ASSERT_EQ(SCardListReadersA(context_, nullptr, nullptr, &size), SCARD_S_SUCCESS);
    EXPECT_EQ(size, expected.size()) << "characters, with every NUL";
    char small[8];
    // 8 is less than the 37 needed. The call fails but still writes 37 back into small_size.
    DWORD small_size = sizeof small;
    EXPECT_EQ(SCardListReadersA(context_, nullptr, small, &small_size),
              static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(small_size, expected.size());
    char *allocated = nullptr;
    // With SCARD_AUTOALLOCATE, the buffer argument is the address of a pointer. The library
    // allocates the list, stores the pointer and the length, and the memory must go back through
    // SCardFreeMemory exactly once.
    DWORD auto_size = SCARD_AUTOALLOCATE;
    ASSERT_EQ(SCardListReadersA(context_, nullptr, reinterpret_cast<char *>(&allocated), &auto_size),
              SCARD_S_SUCCESS);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::string(allocated, auto_size), expected);
    EXPECT_EQ(SCardFreeMemory(context_, allocated), SCARD_S_SUCCESS);
    EXPECT_NE(SCardFreeMemory(context_, allocated), SCARD_S_SUCCESS) << "freed twice";
    EXPECT_EQ(SCardListReadersA(context_, nullptr, nullptr, nullptr), static_cast<LONG>(SCARD_E_INVALID_PARAMETER));

    // With no readers, even the length query fails. With no service, contexts can no longer be
    // established.
    ASSERT_EQ(configure("--no-readers"), 0);
    EXPECT_EQ(SCardListReadersA(context_, nullptr, nullptr, &size), static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE));
    ASSERT_EQ(configure("--no-service"), 0);
    SCARDCONTEXT other = 0;
    EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &other), static_cast<LONG>(SCARD_E_NO_SERVICE));
}

TEST_F(WinscardDouble, ConnectChecksReaderShareAndProtocol)
{
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    struct Case {
        const char *what;
        const char *reader;
        DWORD share, protocols;
        LONG expected;
    };
    // Each case is off in exactly one input, so each error code traces back to that input.
    // "Virtual PCD 00 07" is not a listed reader, and the card speaks only T=1.
    const Case cases[] = {
        {"unknown reader", "Virtual PCD 00 07", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_E_UNKNOWN_READER},
        {"empty reader", kEmptyReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_E_NO_SMARTCARD},
        {"T=0 only", kCardReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, SCARD_E_PROTO_MISMATCH},
        {"no protocol", kCardReader, SCARD_SHARE_SHARED, 0, SCARD_E_INVALID_VALUE},
        {"share mode 9", kCardReader, 9, SCARD_PROTOCOL_T1, SCARD_E_INVALID_VALUE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SCardConnectA(context_, c.reader, c.share, c.protocols, &card, &protocol),
                  c.expected)
            << c.what;
    // An exclusive connection makes any further connection to the same card a sharing violation,
    // even within the same context.
    ASSERT_EQ(SCardConnectA(context_, kCardReader, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1, &card, &protocol),
              SCARD_S_SUCCESS);
    SCARDHANDLE second = 0;
    EXPECT_EQ(SCardConnectA(context_, kCardReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &second, &protocol),
              static_cast<LONG>(SCARD_E_SHARING_VIOLATION));
    // A disposition of 99 is refused and leaves the handle usable, which the next line relies on.
    // The line after it shows disconnect works only once.
    EXPECT_EQ(SCardDisconnect(card, 99), static_cast<LONG>(SCARD_E_INVALID_VALUE));
    EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
    EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), static_cast<LONG>(SCARD_E_INVALID_HANDLE));
}

TEST_F(WinscardDouble, TransmitChecksThePciAndTheReceiveLength)
{
    const SCARDHANDLE card = connect();
    BYTE response[32];
    DWORD size = sizeof response;
    EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T0, kGetUid, sizeof kGetUid, nullptr, response, &size),
              static_cast<LONG>(SCARD_E_PROTO_MISMATCH))
        << "the T=0 PCI on a T=1 card";
    // The second field is cbPciLength. A value of 2 is shorter than SCARD_IO_REQUEST itself, so
    // the header is refused.
    SCARD_IO_REQUEST short_pci = {SCARD_PROTOCOL_T1, 2};
    EXPECT_EQ(SCardTransmit(card, &short_pci, kGetUid, sizeof kGetUid, nullptr, response, &size),
              static_cast<LONG>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(SCardTransmit(card, nullptr, kGetUid, sizeof kGetUid, nullptr, response, &size),
              static_cast<LONG>(SCARD_E_INVALID_PARAMETER));
    // 3 bytes cannot hold the answer. The call fails and writes back the 6 it needs: the 4 UID
    // bytes configured in SetUp plus the 2-byte status word.
    size = 3;
    EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T1, kGetUid, sizeof kGetUid, nullptr, response, &size),
              static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 6u) << "the length the answer needs: UID and status word";
    // Passing a receive PCI makes the double fill in the protocol the answer came over.
    SCARD_IO_REQUEST received = {0, sizeof(SCARD_IO_REQUEST)};
    ASSERT_EQ(SCardTransmit(card, SCARD_PCI_T1, kGetUid, sizeof kGetUid, &received, response, &size),
              SCARD_S_SUCCESS);
    ASSERT_EQ(size, 6u);
    // The UID from SetUp followed by the success status word 90 00.
    EXPECT_EQ(std::memcmp(response, "\x0A\x0B\x0C\x0D\x90\x00", 6), 0);
    EXPECT_EQ(received.dwProtocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
}

TEST_F(WinscardDouble, StatusGivesTheAtrAndTheNameWithTheLengthRules)
{
    const SCARDHANDLE card = connect();
    char name[8];
    DWORD name_size = sizeof name;
    BYTE atr[40];
    DWORD atr_size = sizeof atr, state = 0, protocol = 0;
    EXPECT_EQ(SCardStatusA(card, name, &name_size, &state, &protocol, atr, &atr_size),
              static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER));
    // The reader name comes back as a multi-string. The needed length is 17 characters plus its
    // NUL plus the closing NUL, which is 19, more than the 8-byte buffer.
    EXPECT_EQ(name_size, std::strlen(kCardReader) + 2);
    char full[64];
    name_size = sizeof full;
    ASSERT_EQ(SCardStatusA(card, full, &name_size, &state, &protocol, atr, &atr_size), SCARD_S_SUCCESS);
    EXPECT_STREQ(full, kCardReader);
    std::uint8_t expected[pcsc::ATR_SIZE];
    // The test expects the configured card's ATR to equal the one pcsc::build_atr gives for a
    // Classic 1K.
    pcsc::build_atr(mifare::CardType::Classic1K, expected);
    ASSERT_EQ(atr_size, sizeof expected);
    EXPECT_EQ(std::memcmp(atr, expected, sizeof expected), 0);
    EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
}

TEST_F(WinscardDouble, StatusChangeWaitsTimesOutAndCountsEvents)
{
    // Zeroed entries have dwCurrentState 0, SCARD_STATE_UNAWARE. The call therefore answers at
    // once with each reader's state.
    SCARD_READERSTATEA states[3] = {};
    states[0].szReader = kCardReader;
    states[1].szReader = kEmptyReader;
    states[2].szReader = "Virtual PCD 00 07";
    ASSERT_EQ(SCardGetStatusChangeA(context_, 0, states, 3), SCARD_S_SUCCESS) << "unaware: answers at once";
    // The low 16 bits of dwEventState carry the state flags, and the high 16 bits count the
    // reader's events. This is why the checks mask with 0xFFFF and shift by 16.
    EXPECT_EQ(states[0].dwEventState & 0xFFFF, static_cast<DWORD>(SCARD_STATE_PRESENT | SCARD_STATE_CHANGED));
    EXPECT_EQ(states[0].cbAtr, pcsc::ATR_SIZE);
    EXPECT_EQ(states[1].dwEventState & 0xFFFF, static_cast<DWORD>(SCARD_STATE_EMPTY | SCARD_STATE_CHANGED));
    EXPECT_EQ(states[2].dwEventState & 0xFFFF,
              static_cast<DWORD>(SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE | SCARD_STATE_CHANGED));
    const DWORD events = states[0].dwEventState >> 16;
    // Feeding back each event state without CHANGED as the current state makes the next call see
    // no difference, so the call waits. The unknown reader is then set to IGNORE so it cannot end
    // the wait.
    for (auto &s : states) s.dwCurrentState = s.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    states[2].dwCurrentState = SCARD_STATE_IGNORE;

    const DWORD start = GetTickCount();
    // With nothing changing, a 200 ms timeout must expire. The 150 ms lower bound allows for the
    // coarse resolution of GetTickCount.
    EXPECT_EQ(SCardGetStatusChangeA(context_, 200, states, 3), static_cast<LONG>(SCARD_E_TIMEOUT));
    EXPECT_GE(GetTickCount() - start, 150u) << "it waited";
    EXPECT_EQ(SCardGetStatusChangeA(context_, 0, states, 3), static_cast<LONG>(SCARD_E_TIMEOUT));

    ASSERT_EQ(configure(""), 0);  // the card leaves
    // A count of 2 leaves out the unknown reader. The removal ends the wait well inside the 1000
    // ms.
    ASSERT_EQ(SCardGetStatusChangeA(context_, 1000, states, 2), SCARD_S_SUCCESS);
    EXPECT_EQ(states[0].dwEventState & 0xFFFF, static_cast<DWORD>(SCARD_STATE_EMPTY | SCARD_STATE_CHANGED));
    EXPECT_EQ(states[0].dwEventState >> 16, events + 1);
    EXPECT_EQ(states[1].dwEventState & SCARD_STATE_CHANGED, 0u);
    // A null array with a nonzero count is refused. A context value never handed out is refused as
    // a handle.
    EXPECT_EQ(SCardGetStatusChangeA(context_, 0, nullptr, 1), static_cast<LONG>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(SCardGetStatusChangeA(0x1234, 0, states, 1), static_cast<LONG>(SCARD_E_INVALID_HANDLE));
}

TEST_F(WinscardDouble, ResetAndRemovalReachEveryHandleOfTheCard)
{
    const SCARDHANDLE first = connect();
    const SCARDHANDLE second = connect();
    // A reset through one handle reaches every other handle to the same card. Transmit and status
    // on those handles report SCARD_W_RESET_CARD until SCardReconnect acknowledges it.
    ASSERT_EQ(SCardDisconnect(first, SCARD_RESET_CARD), SCARD_S_SUCCESS);
    EXPECT_EQ(get_uid(second), static_cast<LONG>(SCARD_W_RESET_CARD));
    DWORD protocol = 0;
    EXPECT_EQ(SCardStatusA(second, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(SCARD_W_RESET_CARD));
    ASSERT_EQ(SCardReconnect(second, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol),
              SCARD_S_SUCCESS);
    EXPECT_EQ(get_uid(second), SCARD_S_SUCCESS) << "acknowledged by the reconnect";

    ASSERT_EQ(configure(""), 0);  // the card leaves
    // After removal, the handle answers SCARD_W_REMOVED_CARD. Inserting a new card does not revive
    // it, yet disconnect still succeeds and frees it.
    EXPECT_EQ(get_uid(second), static_cast<LONG>(SCARD_W_REMOVED_CARD));
    EXPECT_EQ(SCardStatusA(second, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(SCARD_W_REMOVED_CARD));
    ASSERT_EQ(configure("--card"), 0);  // another card: the old handle stays gone
    EXPECT_EQ(get_uid(second), static_cast<LONG>(SCARD_W_REMOVED_CARD));
    EXPECT_EQ(SCardDisconnect(second, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
}

TEST_F(WinscardDouble, ContextsOfAStoppedServiceFailForGood)
{
    const SCARDHANDLE card = connect();
    // Restarting the service makes every context and card handle from before fail with
    // SCARD_E_SERVICE_STOPPED. The --card word in the same configuration puts a card in the
    // restarted service's reader.
    ASSERT_EQ(configure("--restart-service|--card"), 0);
    DWORD size = 0;
    SCARD_READERSTATEA state = {};
    state.szReader = kCardReader;
    EXPECT_EQ(SCardListReadersA(context_, nullptr, nullptr, &size), static_cast<LONG>(SCARD_E_SERVICE_STOPPED));
    EXPECT_EQ(SCardGetStatusChangeA(context_, 0, &state, 1), static_cast<LONG>(SCARD_E_SERVICE_STOPPED));
    EXPECT_EQ(get_uid(card), static_cast<LONG>(SCARD_E_SERVICE_STOPPED));
    SCARDCONTEXT fresh = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &fresh), SCARD_S_SUCCESS);
    EXPECT_EQ(SCardGetStatusChangeA(fresh, 0, &state, 1), SCARD_S_SUCCESS) << "a context of the new service";
    EXPECT_EQ(state.dwEventState & 0xFFFF, static_cast<DWORD>(SCARD_STATE_PRESENT | SCARD_STATE_CHANGED));
    EXPECT_EQ(SCardReleaseContext(fresh), SCARD_S_SUCCESS);
}

TEST_F(WinscardDouble, CardLeavesDuringTheCommandAfterTheLastAnswered)
{
    // With "--disconnect-after 1", the first command is answered. The card then leaves during the
    // second, so later connects find the reader empty.
    ASSERT_EQ(configure("--card|--disconnect-after|1"), 0);
    const SCARDHANDLE card = connect();
    EXPECT_EQ(get_uid(card), SCARD_S_SUCCESS);
    EXPECT_EQ(get_uid(card), static_cast<LONG>(SCARD_W_REMOVED_CARD));
    SCARDHANDLE again = 0;
    DWORD protocol = 0;
    EXPECT_EQ(SCardConnectA(context_, kCardReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &again, &protocol),
              static_cast<LONG>(SCARD_E_NO_SMARTCARD));
    EXPECT_EQ(configure("--card|--bogus"), -1) << "a wrong word changes nothing";
    // A card image that cannot be read is refused like an unknown word.
    EXPECT_EQ(configure("--card|--image|no-such-file.mfd"), -1);
}

}  // namespace
