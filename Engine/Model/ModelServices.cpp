#include "Engine/Model/ModelServices.h"

#include "Engine/Model/GroupRuntimeSet.h"
#include "Engine/Model/InstrumentEffectSet.h"

// Without an engine no block can see what was replaced.
void ModelServices::retireGroupRuntime(std::unique_ptr<GroupRuntimeSet>) {}

void ModelServices::retireInstrumentEffects(std::unique_ptr<InstrumentEffectStage>) {}
