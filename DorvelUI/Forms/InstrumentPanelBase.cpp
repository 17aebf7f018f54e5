#include "DorvelUI/Forms/InstrumentPanelBase.h"

#include "EngineClient/EngineAudioClient.h"

namespace dorvel {

InstrumentPanelBase::~InstrumentPanelBase()
{
    if (mAudioClient)
        mAudioClient->suspendAudio(true);
}

void InstrumentPanelBase::setAudioClient(EngineAudioClient* client)
{
    mAudioClient = client;
    // What was queued before the panel could show it is out of date.
    if (mAudioClient)
        mAudioClient->displays().clear();
}

void InstrumentPanelBase::takeQueuedDisplays()
{
    if (mAudioClient)
        mAudioClient->displays().drainTo(*this);
}

} // namespace dorvel
