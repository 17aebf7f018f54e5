// The REX and SND readers. REX loops need the REX library, which is not
// loaded; SND files are not read yet.

#include "Engine/Samples/Sample.h"

int Sample::readRex(const LocationPath& location)
{
    return kLoadDamaged;
}

int Sample::readSnd(const LocationPath& location, bool loadData)
{
    return kLoadWrongFormat;
}
