/*
 * Imports a SampleCell bank by loading each instrument file it names into the slot with the
 * entry's index and laying the bank's own settings over it. One overload reads the bank file and
 * the other works through the parsed entries, looking for each file where the bank says, then in a
 * folder the user located earlier, then by asking. All entries share the one instrument context,
 * whose slot and readError are set anew for each. Instruments already imported stay when the user
 * stops halfway.
 */
#include "Engine/Import/SampleCell/SampleCellBank.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "gp/DirectoryScanner.h"
#include "gp/LocationPath.h"
#include "platform/FileSystem.h"

#include <algorithm>

namespace {

void applyEntry(Instrument& instrument, const SampleCellInstrumentRef& entry)
{
    // Keeps the low byte with its sign, so a stored -1 stays -1.
    instrument.midiChannel = static_cast<int8_t>(entry.midiChannel & 0xff);
    instrument.lowKey = static_cast<uint8_t>(entry.lowKey & 0xff);
    instrument.highKey = static_cast<uint8_t>(entry.highKey & 0xff);
    switch (entry.muteMode) {
    case 0: instrument.muteMode = kMuteNone; break;
    case 1: instrument.muteMode = kMuteMute; break;
    case 2: instrument.muteMode = kMuteSoloAboveMute; break;
    case 3: instrument.muteMode = kMuteSolo; break;
    default: break;
    }
    // Maps -99 to 0, 0 to 0.5 and 99 to 1.
    instrument.masterPan = (entry.pan + 99) * (1.0f / 198.0f);
    instrument.masterVolume = sampleCellGain(entry.volume);
}

LocationPath inFolder(const LocationPath& folder, const LocationPath& file)
{
    // Takes only the file name from file; the directory it had is dropped.
    LocationPath path = folder;
    path.fileToDirectory();
    path.append(file.fileName());
    return path;
}

} // namespace

ImportStatus importSampleCellBank(SampleCellBankContext& context, const LocationPath& location)
{
    SampleCellFile bank;
    const SampleCellStatus read
        = bank.load(location.toNativeText().c_str(), SampleCellKind::Bank, &context.instrument.readError);
    // The cast relies on both enums using the same numbers for their failures.
    if (read != SampleCellStatus::Ok)
        return static_cast<ImportStatus>(read);
    return importSampleCellBank(context, bank, location);
}

ImportStatus importSampleCellBank(SampleCellBankContext& context, const SampleCellFile& bank,
                                          const LocationPath& location)
{
    SampleCellImportContext& ic = context.instrument;
    if (bank.hasForeignFileAttachment) {
        if (ic.inform)
            ic.inform(kSampleCellForeignMessage);
        return ImportStatus::Refused;
    }
    size_t count = bank.instruments.size();
    if (count > kSampleCellBankSlots) {
        count = kSampleCellBankSlots;
        if (ic.inform)
            ic.inform(kSampleCellTooManyMessage);
    }
    const auto exists = [&](const LocationPath& p) {
        return context.exists ? context.exists(p) : pathExists(p);
    };

    const LocationPath folder = location.directory();
    LocationPath located;
    for (size_t j = 0; j < count; ++j) {
        LocationPath entry;
        // Entry j of either list belongs to instruments[j]. The paths serve only when there are no
        // file references at all, and an index beyond the list leaves entry empty, which leads to
        // the question at the end of the loop.
        if (!bank.fileRefs.empty()) {
            if (j < bank.fileRefs.size())
                entry = sampleCellFilePath(bank.fileRefs[j], folder);
        } else if (j < bank.paths.size()) {
            entry.setFromText(bank.paths[j].c_str(), '\\');
        }
        // The folder the user located earlier stands in only for entries
        // that are not where the bank says.
        if (!entry.isEmpty() && !exists(entry) && !located.isEmpty())
            entry = inFolder(located, entry);
        if (!entry.isEmpty() && !exists(entry) && context.locate) {
            const std::string name = entry.fileName().toText('\\').c_str();
            if (const std::optional<std::string> chosen = context.locate(name)) {
                LocationPath picked;
                picked.setFromText(chosen->c_str(), kStyleNative);
                // Only the folder of the chosen file is used: the entry keeps its own name and is
                // looked for there. The folder is remembered for later entries.
                located = picked.directory();
                located.fileToDirectory();
                entry = inFolder(located, entry);
            }
        }
        if (!entry.isEmpty() && exists(entry)) {
            ic.slot = static_cast<int>(j);
            // Cleared so that an error from an earlier entry is not reported for this one.
            ic.readError = 0;
            const ImportStatus status = importSampleCellInstrument(ic, entry);
            if (status == ImportStatus::Imported) {
                // Applied after the import, so that the bank's channel, key range, mute, pan and
                // volume replace those the instrument file set.
                if (Instrument* instrument = ic.multi.instrument(ic.slot))
                    applyEntry(*instrument, bank.instruments[j]);
            } else if (ic.readError != 0 && ic.inform) {
                // The bank goes on without it, as without any entry that
                // fails; this one would otherwise go unsaid.
                const std::string text = std::string("The instrument file ") + entry.toNativeText().c_str()
                    + " cannot be read: " + platform::unreadableText(ic.readError) + ".";
                ic.inform(text.c_str());
            }
            ic.readError = 0;
            continue;
        }
        // Without an ask callback the answer counts as no, so the first entry that cannot be found
        // ends the import.
        if (!(ic.ask && ic.ask(kSampleCellMissingQuestion)))
            return ImportStatus::Cancelled;
    }
    return ImportStatus::Imported;
}
