#include "Engine/Model/ModelServices.h"

#include "Engine/Model/GroupRuntimeSet.h"
#include "Engine/Model/InstrumentEffectSet.h"
#include "Engine/Samples/Sample.h"

#include <atomic>

namespace {

ModelServices gDefaultServices;
std::atomic<ModelServices*> gServices{&gDefaultServices};

} // namespace

ModelServices& modelServices()
{
    return *gServices.load(std::memory_order_acquire);
}

void setModelServices(ModelServices* services)
{
    gServices.store(services ? services : &gDefaultServices, std::memory_order_release);
}

void ModelServices::rebuildGroupPlaybackEngine(Group&) {}
void ModelServices::syncAllInternalModulators(Group&) {}
void ModelServices::syncAllExternalModulators(Group&) {}
void ModelServices::rebuildGroupFilter(Group&) {}
void ModelServices::rebuildGroupInsertChain(Group&) {}
void ModelServices::applyGroupSampleRate(Group&) {}
// Without an engine no block can see the set.
void ModelServices::retireGroupRuntime(std::unique_ptr<GroupRuntimeSet>) {}

bool ModelServices::modulatorHasSharedBuffer(const Group&, int)
{
    return false;
}

void ModelServices::ensureModulatorSharedBuffer(Group&, int) {}

void ModelServices::retireInstrumentEffects(std::unique_ptr<InstrumentEffectStage>) {}

bool ModelServices::renderAppliesEffectSettings(const Instrument&)
{
    return false;
}

bool ModelServices::filterEffectModuleActive(const Instrument&)
{
    return true;
}

void ModelServices::setInsertEffectOutputGains(Instrument&, int, float, float) {}

bool ModelServices::ensureZeroCrossings(Sample& sample)
{
    return sample.zeroCrossings.hasData();
}

void ModelServices::detectTransientSlices(Sample&, int) {}
void ModelServices::refreshZoneSliceEngine(Zone&) {}
void ModelServices::validateZoneLoops(Zone&) {}
bool ModelServices::zoneLoopsOffMarkers(const Zone&) { return false; }
void ModelServices::beginWaitCursor() {}
void ModelServices::endWaitCursor() {}
