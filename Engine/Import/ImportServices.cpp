#include "Engine/Import/ImportServices.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/ModelServices.h"

bool pathListContains(const std::vector<LocationPath>& list, const LocationPath& location)
{
    for (const LocationPath& path : list)
        if (path.equals(location, false))
            return true;
    return false;
}

void rebuildImportedGroup(Group& group)
{
    ModelServices& services = modelServices();
    services.rebuildGroupPlaybackEngine(group);
    services.syncAllInternalModulators(group);
    services.syncAllExternalModulators(group);
    services.rebuildGroupFilter(group);
    services.rebuildGroupInsertChain(group);
    services.applyGroupSampleRate(group);
}
