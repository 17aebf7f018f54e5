#pragma once

#include "Engine/Import/SampleCell/SampleCellImport.h"

#include <functional>
#include <optional>
#include <string>

class LocationPath;

inline constexpr int kSampleCellBankSlots = 16;
inline constexpr const char* kSampleCellTooManyMessage = "Too many instruments. Could not load all of them.";
inline constexpr const char* kSampleCellMissingQuestion = "The instrument file could not be opened.\nContinue loading?";

// What a bank import works with: the instrument import's context (its slot
// is set per entry) and a way to let the user locate a missing file.
struct SampleCellBankContext {
    SampleCellImportContext& instrument;
    // Answers the chosen file's native path, or nothing on Cancel.
    std::function<std::optional<std::string>(const std::string& initialName)> locate;
    // Whether a location names an existing file; the file system by default.
    std::function<bool(const LocationPath&)> exists;
};

// Cancelled when the user chose not to go on after a missing file.
ImportStatus importSampleCellBank(SampleCellBankContext& context, const LocationPath& location);
ImportStatus importSampleCellBank(SampleCellBankContext& context, const SampleCellFile& bank,
                                  const LocationPath& location);
