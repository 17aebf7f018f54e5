#pragma once

#include "Engine/Model/ModulationSettings.h"
#include "gp/RelaxedAtomic.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

// The note-time state of one external modulator whose value is known once per
// note (key position, velocity, ...): its first route and the value of the
// current note. The group keeps one per external modulator; the modulation
// system fills it when it syncs the modulator. A group rebuild on the
// user-interface thread refills it while note-ons on the audio thread read
// it, so each field is a single atomic value and the table is published.
struct NoteTimeModulation {
    RelaxedAtomic<uint8_t> source = kSourceNone; // 0: the record is empty
    RelaxedAtomic<uint8_t> ccNumber = 0;
    RelaxedAtomic<int32_t> target = kTargetNone;
    RelaxedAtomic<uint8_t> targetModulator = 0;
    RelaxedAtomic<float> intensity = 1.0f;
    RelaxedAtomic<float> value = 1.0f;
    // Copy of the modulator's table that note-ons read, or none. A new table
    // replaces it whole (publishTable); it is never written in place, and
    // the replaced one goes back to the caller to be freed once no block can
    // read it any more.
    std::atomic<const float*> table{nullptr};

    NoteTimeModulation() = default;
    NoteTimeModulation(NoteTimeModulation&& other) noexcept { *this = std::move(other); }
    NoteTimeModulation& operator=(NoteTimeModulation&& other) noexcept
    {
        source = other.source;
        ccNumber = other.ccNumber;
        target = other.target;
        targetModulator = other.targetModulator;
        intensity = other.intensity;
        value = other.value;
        mOwnedTable = std::move(other.mOwnedTable);
        table.store(other.table.exchange(nullptr));
        return *this;
    }

    // Empty record; with keepTable the table stays. Without it the table is
    // freed at once: only while no block can read the record.
    void reset(bool keepTable = false)
    {
        source = kSourceNone;
        ccNumber = 0;
        target = kTargetNone;
        targetModulator = 0;
        intensity = 1.0f;
        value = 1.0f;
        if (!keepTable) {
            table.store(nullptr, std::memory_order_release);
            mOwnedTable.reset();
        }
    }

    // A copy of the kModTableSize values of values becomes the table;
    // answers the replaced table. ok false (nothing changed) when memory is short.
    std::unique_ptr<float[]> publishTable(const float* values, bool& ok)
    {
        std::unique_ptr<float[]> fresh(new (std::nothrow) float[kModTableSize]);
        ok = fresh != nullptr;
        if (!ok)
            return nullptr;
        for (int i = 0; i < kModTableSize; ++i)
            fresh[i] = values[i];
        table.store(fresh.get(), std::memory_order_release);
        std::swap(fresh, mOwnedTable);
        return fresh;
    }

    // Takes other's values and a copy of its table (for a record of a new
    // set, before the set is published); false when memory is short (the
    // record then has no table).
    bool copyFrom(const NoteTimeModulation& other)
    {
        source = other.source;
        ccNumber = other.ccNumber;
        target = other.target;
        targetModulator = other.targetModulator;
        intensity = other.intensity;
        value = other.value;
        const float* values = other.table.load(std::memory_order_acquire);
        if (!values) {
            withdrawTable();
            return true;
        }
        bool ok = false;
        publishTable(values, ok);
        if (!ok)
            withdrawTable();
        return ok;
    }

    // No table from now on; answers the one there was.
    std::unique_ptr<float[]> withdrawTable()
    {
        table.store(nullptr, std::memory_order_release);
        return std::move(mOwnedTable);
    }

private:
    std::unique_ptr<float[]> mOwnedTable;
};
