#pragma once

#include <cstdint>

// A time, rate or speed setting that can follow the song tempo. While synced,
// the field it accompanies holds a multiple of the note length instead of a
// plain value; the conversions turn one form into the other at a song tempo.
struct NoteValue {
    static constexpr int kMenuEntries = 16;
    static constexpr int kShortestMenuIndex = 15;
    // A synced number that cannot be expressed (a rate or speed of 0, a length
    // of 0) is stored as this many note lengths instead of an infinity.
    static constexpr float kMaxMultiple = 16384.0f;

    bool sync = false;
    float length = 1.0f;   // in beats (quarter notes): 4.0 is a whole note
    bool round = true;     // a synced multiple is kept a whole number >= 1
    float referenceMs = 0.0f; // length of the material a synced speed refers to
    bool noRound = false;  // set by the shortest menu entry

    void reset() { *this = NoteValue(); }

    // Menu of the editors and of the parameter ids: 0 off, 1..15 note lengths.
    void setFromMenuIndex(int index);
    int menuIndex() const;
    // Length in beats of a menu entry 1..15; 0 for any other index.
    static float menuLength(int index);

    // Song tempo as the conversions use it: below 0.1 bpm counts as 120.
    static double effectiveTempo(float songTempo);

    // Note lengths per cycle to a rate in Hz, clamped to lo..hi.
    float rateFactor(float stored, float songTempo, float lo, float hi) const;
    // Rate in Hz to note lengths per cycle.
    float rateAtTempo(float rate, float songTempo) const;
    // Number of note lengths to a time in milliseconds, clamped to lo..hi.
    float timeFactor(float stored, float songTempo, float lo, float hi) const;
    // Time in milliseconds to a number of note lengths.
    float timeAtTempo(float timeMs, float songTempo) const;
    // Note lengths over referenceMs to a playback speed, clamped to lo..hi.
    float speedFactor(float stored, float songTempo, float lo, float hi) const;
    // Playback speed to a number of note lengths over referenceMs.
    float speedAtTempo(float speed, float songTempo) const;

    bool operator==(const NoteValue&) const = default;
};
