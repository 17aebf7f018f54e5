#include "Engine/Import/ImportServices.h"

bool pathListContains(const std::vector<LocationPath>& list, const LocationPath& location)
{
    for (const LocationPath& path : list)
        if (path.equals(location, false))
            return true;
    return false;
}
