#pragma once

#include "Engine/Model/ModulationSettings.h"

#include <cstdint>
#include <memory>

// The note-time state of one external modulator whose value is known once per
// note (key position, velocity, ...): its first route and the value of the
// current note. The group keeps one per external modulator; the modulation
// system fills it when it syncs the modulator.
struct NoteTimeModulation {
    uint8_t source = kSourceNone; // 0: the record is empty
    uint8_t ccNumber = 0;
    int32_t target = kTargetNone;
    uint8_t targetModulator = 0;
    float intensity = 1.0f;
    float value = 1.0f;
    std::unique_ptr<float[]> table; // copy of the modulator's table, or none

    // Empty record; with keepTable the table copy stays.
    void reset(bool keepTable = false)
    {
        source = kSourceNone;
        ccNumber = 0;
        target = kTargetNone;
        targetModulator = 0;
        intensity = 1.0f;
        value = 1.0f;
        if (!keepTable)
            table.reset();
    }

    // Copies the modulator's table into the record's own.
    void copyTable(const float* source)
    {
        if (!table)
            table = std::make_unique<float[]>(kModTableSize);
        for (int i = 0; i < kModTableSize; ++i)
            table[i] = source[i];
    }
};
