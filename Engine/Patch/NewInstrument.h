#pragma once

#include "Engine/Model/AutomationList.h"

class Instrument;
class Multi;
class SamplePool;

// The standard controllers, which drive the volume and pan parameters.
constexpr int kVolumeController = 7;
constexpr int kPanController = 10;
constexpr float kStandardControllerSmoothingMs = 10.0f;

// The empty instrument a user starts from: one default group whose first
// three external modulators are velocity to volume, key position to the
// filter cutoff and pitch bend to pitch, and with useStdCCs the volume and
// pan on controllers 7 and 10. Slot -1 means slot 0. Null, changing
// nothing, when the slot is taken or invalid or memory is short. The caller
// builds the group's run-time objects.
Instrument* newInstrument(Multi& multi, int slot, float sampleRate, float songTempo, SamplePool* pool,
                          bool useStdCCs, const AutomationEntryFactory& create);
// The volume and pan of instrument on controllers 7 and 10, smoothed over
// 10 ms and never saved; a mapping already there, or a full list, is left.
void addStandardControllers(Instrument& instrument, int slot, const AutomationEntryFactory& create);
