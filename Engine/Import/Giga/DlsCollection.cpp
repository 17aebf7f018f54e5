/*
 * Finds the index of an INFO text id and gives checked access to a collection's instruments and
 * waves, answering -1 or null for what is not there.
 */
#include "Engine/Import/Giga/DlsCollection.h"

#include <cstring>

const char* const kDlsInfoIds[kDlsInfoTextCount] = {"IARL", "IART", "ICMS", "ICMT", "ICOP", "ICRD",
                                                    "IENG", "IGNR", "IKEY", "IMED", "INAM", "IPRD",
                                                    "ISBJ", "ISFT", "ISRC", "ISRF", "ITCH"};

int dlsInfoIndex(const char* id)
{
    // Compares exactly four bytes, so id needs no terminating zero but must have four readable
    // bytes.
    for (int i = 0; i < kDlsInfoTextCount; ++i)
        if (std::memcmp(id, kDlsInfoIds[i], 4) == 0)
            return i;
    return -1;
}

const DlsInstrument* DlsCollection::instrument(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= instruments.size())
        return nullptr;
    return &instruments[static_cast<size_t>(index)];
}

const DlsWave* DlsCollection::wave(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= waves.size())
        return nullptr;
    return &waves[static_cast<size_t>(index)];
}
