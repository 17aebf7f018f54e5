#pragma once

#include "Engine/Model/ModulationSettings.h"
#include "gp/RelaxedAtomic.h"

#include <cstdint>
#include <memory>

// The note-time state of one external modulator whose value is known once per
// note (key position, velocity, ...): its first route and the value of the
// current note. The group keeps one per external modulator; the modulation
// system fills it when it syncs the modulator. A group rebuild on the
// user-interface thread refills it while note-ons on the audio thread read
// it, so each field is a single atomic value.
struct NoteTimeModulation {
    RelaxedAtomic<uint8_t> source = kSourceNone; // 0: the record is empty
    RelaxedAtomic<uint8_t> ccNumber = 0;
    RelaxedAtomic<int32_t> target = kTargetNone;
    RelaxedAtomic<uint8_t> targetModulator = 0;
    RelaxedAtomic<float> intensity = 1.0f;
    RelaxedAtomic<float> value = 1.0f;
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
