// Readers of samples inside containers. The monolith, SoundFont 2 and AKAI
// readers come with their containers' own code; until then no such sample
// can be found.

#include "Engine/Samples/Sample.h"

int Sample::readMonolithEntry(const LocationPath& location, bool loadData)
{
    return kLoadCannotOpen;
}

// This edition reads no waves of DLS and GigaStudio files.
int Sample::readWavePoolSample(const LocationPath& location, bool loadData)
{
    return kLoadWrongFormat;
}

// Without a SoundFont 2 header cache the bank cannot be read.
int Sample::readSf2Sample(const LocationPath& location, bool loadData)
{
    return kLoadCannotOpen;
}

// Without an AKAI volume the sample cannot be opened.
int Sample::readAkaiSample(const LocationPath& location, bool loadData)
{
    return kLoadCannotOpen;
}
