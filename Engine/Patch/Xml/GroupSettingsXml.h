#pragma once

#include "Engine/Model/GroupSettings.h"
#include "Engine/Model/PatchValue.h"
#include "Engine/Model/VoiceGroup.h"

#include <cstdint>

class File;

// Patch elements of the small records that hang off a group ("StartCriteria",
// "Grain", "PlayPosOffset", "LoopOffset", "SendLevels") and of a voice group
// ("VoiceGroup"). Writers answer true for the full element and false for the
// empty form; readers answer the number of pairs they recognised.

// The index attribute is written at the current save-format level only. An
// inactive criterion, and one whose mode has no name, take the empty form.
bool writeStartCriteriaXml(const StartCriteria& criterion, File& file, int index, int depth);
// Elements older than 0.60 hold one "key" for both key_min and key_max.
int readStartCriteriaXml(StartCriteria& criterion, const PatchValue* values, int count, uint16_t version);

// Type 0, and a type without a name, take the empty form.
bool writeGrainXml(const GrainSettings& grain, File& file, int depth);
// Elements older than 0.60 hold the grain length in frames at sampleRate; a
// length outside 0.3..100 ms becomes 6 ms. The speed's reference time stays.
int readGrainXml(GrainSettings& grain, const PatchValue* values, int count, uint16_t version, float sampleRate);

bool writePlayPosOffsetXml(const PlayPosOffset& offset, File& file, int depth);
int readPlayPosOffsetXml(PlayPosOffset& offset, const PatchValue* values, int count, uint16_t version);

bool writeLoopOffsetXml(const LoopOffset& offset, File& file, int depth);
int readLoopOffsetXml(LoopOffset& offset, const PatchValue* values, int count, uint16_t version);

// Only the levels that are not full (1.0) are written.
bool writeSendLevelsXml(const SendLevels& levels, File& file, int depth);
int readSendLevelsXml(SendLevels& levels, const PatchValue* values, int count, uint16_t version);

// Always the full element.
bool writeVoiceGroupXml(const VoiceGroup& voiceGroup, File& file, int index, int depth);
// "kill_any" is mode 0 from version 0.60 on and kill_oldest before, so the
// caller must pass the element's own version. Voice counts are kept within
// 0..32767 and fade times at 0 or more.
int readVoiceGroupXml(VoiceGroup& voiceGroup, const PatchValue* values, int count, uint16_t version);
