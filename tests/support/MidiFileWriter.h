#pragma once

#include <cstdint>
#include <vector>

// A Standard MIDI File (format 0, 480 ticks per quarter note at the default
// 120 beats per minute) of one note on channel 1: on at the start, off after
// heldTicks (960: one second).
std::vector<uint8_t> oneNoteMidiFile(int key, int velocity = 100, uint32_t heldTicks = 960);
