#pragma once

#include <cstdint>

class Engine;

// The user interface as the engine and its audio client see it: the one
// instrument panel attached to the engine. The display notifications run on
// the audio thread inside the block render: they only record values for the
// panel's next repaint, never draw, block or call back into the engine.
class EditorListener {
public:
    virtual ~EditorListener() = default;

    // User-interface thread.
    virtual void setEngine(Engine* engine) = 0;
    virtual void createForms() = 0;
    virtual void onReload() {}
    // Offered when the library's content file cannot be found; true when
    // the user chose a folder that holds it.
    virtual bool chooseLibraryFolder(bool askRestart) { return false; }

    // Audio thread. onMidiEvent sees each incoming short message before the
    // engine dispatches it and may change it.
    virtual bool onMidiEvent(int16_t& status, int16_t& data1, int16_t& data2) { return false; }
    virtual void onNote(int32_t key, bool on) {} // key -1: every key off
    virtual void onPitchBend(float value) {}     // -1..1
    virtual void onModWheel(float value) {}      // 0..1
    virtual void onController(int32_t controller, int32_t value) {}
};
