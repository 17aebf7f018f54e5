#pragma once

#include <cstdint>

class EngineEditor;
class LocationPath;

// The user interface as the engine and its audio client see it: the one
// instrument panel attached to the engine (EngineEditor::attachEditor),
// given the engine's editing side.
//
// Threads: every operation here runs on the user-interface thread, the
// displays too. The audio thread never calls a listener: the audio client
// queues what the incoming MIDI means for the keyboard, the wheels and the
// controllers (EditorDisplayQueue), and the panel's timer takes the queue and
// hands each display to onNote, onPitchBend, onModWheel and onController in
// the order the messages came. So the panel's life is the user-interface
// thread's business alone.
class EditorListener {
public:
    virtual ~EditorListener() = default;

    virtual void setEngine(EngineEditor* engine) = 0;
    virtual void createForms() = 0;
    virtual void onReload() {}
    // Where the library's content file should lie, for the check that
    // follows the attachment; false when the listener keeps no library.
    virtual bool libraryContentFile(LocationPath&) const { return false; }
    // Offered when the library's content file cannot be found; true when
    // the user chose a folder that holds it.
    virtual bool chooseLibraryFolder(bool askRestart) { return false; }

    // The displays of the incoming MIDI, taken from the audio client's queue.
    virtual void onNote(int32_t key, bool on) {} // key -1: every key off
    virtual void onPitchBend(float value) {}     // -1..1
    virtual void onModWheel(float value) {}      // 0..1
    virtual void onController(int32_t controller, int32_t value) {}
};
