#pragma once

#include "Engine/Model/ModulationSettings.h"
#include "Engine/Model/PatchValue.h"

#include <cstdint>

class File;

// Patch elements of the modulators: "QwSS_IntMod" with its sub-element,
// "QwSS_ExtMod" with its "ModTable", and the route values both carry.
// Readers answer the number of values they recognised.

// The route values ("target", "intensity", "targetModIdx", then the same
// names with "_1", "_2", ... for the further routes, and "bypass"). Routes
// without a target name are skipped and the rest packed.
void writeModulationRoutesXml(const ModulatorRoutes& routes, File& file, int depth);
// Route numbers outside 0..15 and modulator indices outside -1..15 are
// refused; routeCount becomes one more than the highest numbered target.
int readModulationRoutesXml(ModulatorRoutes& routes, const PatchValue* values, int count);

// The sub-elements (start line at depth). Each reader takes the element's
// "type" attribute first and reads only the values of that type.
// "LFO": the levels belong to "multi" only.
void writeXml(const LfoSettings& lfo, File& file, int depth);
int readXml(LfoSettings& lfo, const PatchValue* values, int count, const char* type, uint16_t version);
// "Envelope": stage numbers and the loop and release stages outside the 32
// stages are refused.
void writeXml(const EnvelopeSettings& envelope, File& file, int depth);
int readXml(EnvelopeSettings& envelope, const PatchValue* values, int count, const char* type, uint16_t version);
// "Arpegg": numSteps is kept within 1..32.
void writeXml(const StepSettings& step, File& file, int depth);
int readXml(StepSettings& step, const PatchValue* values, int count, const char* type, uint16_t version);
// "EnvFollow".
void writeXml(const EnvelopeFollowerSettings& follower, File& file, int depth);
int readXml(EnvelopeFollowerSettings& follower, const PatchValue* values, int count, const char* type,
            uint16_t version);
// "Glide".
void writeXml(const GlideSettings& glide, File& file, int depth);
int readXml(GlideSettings& glide, const PatchValue* values, int count, const char* type, uint16_t version);

// The "QwSS_IntMod" element with the sub-element of its type.
bool writeXml(const InternalModulator& modulator, File& file, int index, int depth);
// The pairs of "QwSS_IntMod" and of its sub-element in one list, the
// sub-element's name (null for none) and "type" attribute, and both
// versions. A followed modulator (XSync) outside 0..15 is refused.
int readXml(InternalModulator& modulator, const PatchValue* values, int count, const char* subElement,
            const char* subType, uint16_t version, uint16_t subVersion);

// The "QwSS_ExtMod" element; nothing (false) while not enabled.
bool writeXml(const ExternalModulator& modulator, File& file, int index, int depth);
// The "ModTable" element with the user points, whatever useModTable holds.
bool writeModTableXml(const ExternalModulator& modulator, File& file, int depth);
// Enables the modulator and reads its values.
int readXml(ExternalModulator& modulator, const PatchValue* values, int count, uint16_t version);
// Rebuilds the table from the points "t0".."t127" of a "ModTable" element,
// straight lines between them; sources other than pitch bend and key
// position keep no negative entries. Answers the points read.
int readModTable(ExternalModulator& modulator, const PatchValue* values, int count, uint16_t version);
