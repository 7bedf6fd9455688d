/*
 * The reader library's twelve entry points as the binding sees them: the
 * public contract (RfReader.h) plus the lookup order as an index.
 */
#ifndef VESK_FRAME_RF_API_H
#define VESK_FRAME_RF_API_H

#include "RfReader.h"
#include "Vesk_RD.h"

namespace vesk {

enum EntryIndex {
    kRfInit = RF_ENTRY_INIT,
    kRfCard = RF_ENTRY_CARD,
    kRfLoadKey = RF_ENTRY_LOAD_KEY,
    kRfAuthentication = RF_ENTRY_AUTHENTICATION,
    kRfRead = RF_ENTRY_READ,
    kRfWrite = RF_ENTRY_WRITE,
    kRfHalt = RF_ENTRY_HALT,
    kRfExit = RF_ENTRY_EXIT,
    kRfBeep = RF_ENTRY_BEEP,
    kRfAnticoll = RF_ENTRY_ANTICOLL,
    kRfRequest = RF_ENTRY_REQUEST,
    kRfSelect = RF_ENTRY_SELECT,
    kEntryCount = RF_ENTRY_COUNT
};

/* Lookup order of the binding. */
inline constexpr const char *kEntryNames[kEntryCount] = RF_ENTRY_NAMES;

}  // namespace vesk

#endif
