#pragma once

#include "Engine/Edit/EditorListener.h"
#include "vgl/FormWindow.h"

#include <cstdint>

class BinaryStream;
class EngineAudioClient;

namespace dorvel {

// An instrument window as the engine and the main frame see it: a form
// window that listens to the engine and answers the frame's questions.
// User-interface thread only, the displays of the incoming MIDI too: the
// audio client queues them and takeQueuedDisplays hands them on.
class InstrumentPanelBase : public vgl::FormWindow, public EditorListener {
public:
    InstrumentPanelBase() = default;
    // Suspends the audio client's rendering: no block renders once the
    // panel that shows it has gone.
    ~InstrumentPanelBase() override;

    // The audio client whose displays the panel shows (not owned).
    void setAudioClient(EngineAudioClient* client);
    EngineAudioClient* audioClient() const { return mAudioClient; }
    // Each timer tick: every display the audio client queued since the
    // last, to onNote, onPitchBend, onModWheel and onController in order.
    void takeQueuedDisplays();

    virtual int32_t saveGuiState(BinaryStream&) { return 0; }
    virtual int32_t loadGuiState(BinaryStream&) { return 0; }
    virtual int32_t guiStateSize() const { return 0; }
    virtual void selectSlot(int32_t) {}
    virtual bool confirmQuit() = 0;
    virtual void showOptions() {}
    virtual void showAbout() {}
    virtual void onLibraryFolderChanged() {}

private:
    EngineAudioClient* mAudioClient = nullptr;
};

} // namespace dorvel
