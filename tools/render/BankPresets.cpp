/*
 * Reads the preset table of a SoundFont 2 bank and answers lookups in it. open must come first: it
 * fills one list in table order and a second one sorted by bank and program without duplicates.
 * The lookups return indices into the sorted list, which location and describe take.
 */
#include "BankPresets.h"

#include "RenderOptions.h"

#include "Engine/Import/Sf2/Sf2Bank.h"

#include <algorithm>

namespace {

constexpr int kDrumBank = 128;

} // namespace

// The lists are emptied before the bank is read, so a failed open leaves no presets of an earlier
// bank behind.
int BankPresets::open(const std::string& path, std::string& error)
{
    mPresets.clear();
    mInFileOrder.clear();
    mDamage.clear();
    mFile = LocationPath();
    mFile.parseNative(path.c_str(), kStyleNative);
    Sf2Bank bank;
    switch (bank.open(mFile)) {
    case Sf2Bank::Status::ok: break;
    case Sf2Bank::Status::unreadable:
        error = path + " cannot be read" + (bank.problem().empty() ? "" : ": " + bank.problem());
        return kExitNoSuchFile;
    case Sf2Bank::Status::notABank: error = path + " is not a SoundFont bank"; return kExitNotSoundFont;
    case Sf2Bank::Status::badVersion:
        error = path + " is a SoundFont 3 bank (compressed samples) or of another version than 2;"
                       " only SoundFont 2 banks are supported";
        return kExitSoundFont3;
    case Sf2Bank::Status::damaged: error = path + " is damaged: " + bank.problem(); return kExitDamagedBank;
    }
    // Taken before the check for an empty table, so the damage noted can be read even when the
    // bank holds no presets.
    mDamage = bank.damage();
    for (size_t i = 0; i < bank.presets().size(); ++i) {
        const Sf2Bank::Header& header = bank.presets()[i];
        mInFileOrder.push_back({header.bank, header.preset, header.locationName, static_cast<int>(i)});
    }
    if (mInFileOrder.empty()) {
        error = path + " holds no presets";
        return kExitNoSuchPreset;
    }
    mPresets = mInFileOrder;
    // The sort has to be stable: presets with equal numbers stay in table order, so the erase
    // below keeps the first of them.
    std::stable_sort(mPresets.begin(), mPresets.end(), [](const Preset& a, const Preset& b) {
        return a.bank != b.bank ? a.bank < b.bank : a.program < b.program;
    });
    mPresets.erase(std::unique(mPresets.begin(), mPresets.end(),
                               [](const Preset& a, const Preset& b) {
                                   return a.bank == b.bank && a.program == b.program;
                               }),
                   mPresets.end());
    return kExitWritten;
}

int BankPresets::find(int bank, int program) const
{
    const auto at = std::find_if(mPresets.begin(), mPresets.end(),
                                 [&](const Preset& p) { return p.bank == bank && p.program == program; });
    return at == mPresets.end() ? -1 : static_cast<int>(at - mPresets.begin());
}

// Searches the table order, which still has the presets dropped as duplicates. The name of a
// dropped one gives the index of the preset kept under the same bank and program.
int BankPresets::findName(const std::string& name) const
{
    for (const Preset& p : mInFileOrder)
        if (p.name == name)
            return find(p.bank, p.program);
    return -1;
}

// The list is sorted by bank first, so the first match is in the lowest bank.
int BankPresets::lowestBankWith(int program) const
{
    const auto at =
        std::find_if(mPresets.begin(), mPresets.end(), [&](const Preset& p) { return p.program == program; });
    return at == mPresets.end() ? -1 : static_cast<int>(at - mPresets.begin());
}

// For example, bank 8 program 5 in a bank that has just 0:0 and 0:5 finds no exact match and gets
// 0:5, index 1.
int BankPresets::choose(int bank, int program, bool drums) const
{
    if (const int exact = find(bank, program); exact >= 0)
        return exact;
    if (drums)
        return find(kDrumBank, 0);
    if (const int general = find(0, program); general >= 0)
        return general;
    return mPresets.empty() ? -1 : 0;
}

// An index out of range, such as the -1 of a failed lookup, gives an empty location.
LocationPath BankPresets::location(int preset) const
{
    LocationPath location;
    if (preset >= 0 && preset < static_cast<int>(mPresets.size()))
        location.makeSf2Location(mFile, String(), String(), String(mPresets[static_cast<size_t>(preset)].name.c_str()));
    return location;
}

// The index is not checked here: callers must rule out -1 first.
std::string BankPresets::describe(int preset) const
{
    const Preset& p = mPresets[static_cast<size_t>(preset)];
    return "bank " + std::to_string(p.bank) + " program " + std::to_string(p.program) + " \"" + p.name + "\"";
}
