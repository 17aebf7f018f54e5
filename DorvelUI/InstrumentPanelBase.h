#pragma once

#include "Engine/Core/EditorListener.h"
#include "vgl/FormWindow.h"

#include <cstdint>

class BinaryStream;
class EngineAudioClient;

namespace dorvel {

// An instrument window as the engine and the main frame see it: a form
// window that listens to the engine and answers the frame's questions.
class InstrumentPanelBase : public vgl::FormWindow, public EditorListener {
public:
    InstrumentPanelBase() = default;
    // Suspends the audio client's rendering first: no block may reach the
    // panel's forms while they go.
    ~InstrumentPanelBase() override;

    void setAudioClient(EngineAudioClient* client) { mAudioClient = client; }
    EngineAudioClient* audioClient() const { return mAudioClient; }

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
