/*
 * Suspends the audio client, if one is set, when a panel dies.
 */
#include "DorvelUI/InstrumentPanelBase.h"

#include "EngineClient/EngineAudioClient.h"

namespace dorvel {

InstrumentPanelBase::~InstrumentPanelBase()
{
    if (mAudioClient)
        mAudioClient->suspendAudio(true);
}

} // namespace dorvel
