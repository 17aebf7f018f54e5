#include "Engine/Import/ImportServices.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Multi.h"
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

Instrument* obtainImportInstrument(Multi& multi, int slot, SamplePool* pool, const std::function<void()>& suspend,
                                   const std::function<void()>& resume,
                                   const std::function<void(int slot)>& whileLocked)
{
    if (!Multi::isValidSlot(slot))
        return nullptr;
    const bool occupied = multi.instrument(slot) != nullptr;
    if (occupied && suspend)
        suspend();
    Instrument* instrument = multi.obtainInstrument(slot, pool);
    if (instrument != nullptr && whileLocked)
        whileLocked(slot);
    if (occupied && resume)
        resume();
    return instrument;
}

void clearImportSlot(Multi& multi, int slot, const std::function<void()>& suspend,
                     const std::function<void()>& resume)
{
    if (suspend)
        suspend();
    multi.clearSlot(slot);
    if (resume)
        resume();
}
