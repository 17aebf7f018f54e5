/*
 * Writes effect and filter settings as patch elements and reads them back from name and value
 * pairs. Each settings type has a field table used in both directions, so a name written is a name
 * the reader knows. Send effects go through writeSend and readSend, inserts through writeInsert
 * and readInsert, which add the values shared by their kind before the effect's own. The filter
 * has its own pair of functions, since it stands alone in a group or nested in "FXFilter". Readers
 * fill a record the caller supplies, and most fields without a pair keep the value they had.
 */
#include "Engine/Patch/Xml/EffectXml.h"

#include "Engine/Patch/PatchFields.h"
#include "gp/File.h"
#include "gp/SaveFormatLevel.h"

#include <climits>
#include <span>

namespace {

// Indexed by filter type: 1 is "lp1pole", 15 "versatile" and 18 "eq3band", while 0 has no name and
// stands for no filter. A name inserted in the middle would shift the types after it.
const char* const kFilterTypeNames[kFilterTypeLast + 1] = {
    nullptr,     "lp1pole", "hp1pole", "lp2pole", "hp2pole",       "bp2pole",   "lp4pole",
    "hp4pole",   "bp4pole", "br4pole", "lp6pole", "phaser",        "vowelA",    "vowelB",
    "sampleAndHold", "versatile", "eq1band", "eq2band", "eq3band",
};

// Indexed by the stored model, so 0 is "classic" and 1 "enhanced".
const char* const kCompressorModels[] = {"classic", "enhanced"};
const char* const kDistortionTypes[] = {"tube", "transistor"};

// Places beyond the insert slots would address run-time holders that do not
// exist.
constexpr int32_t kLastChainPlace = kNumInsertEffects;

// --- send effects ---

// The values every send element starts with.
template <class Send>
const PatchField<Send> kSendHead[] = {
    PatchField<Send>::flag("bypass", &Send::bypass),
    PatchField<Send>::plain("returnLevel", &Send::returnLevel),
};

using DelayField = PatchField<DelaySettings>;
// The strings are the names in saved patches, while the member pointers tie them to the record. A
// member may be renamed freely, but changing a string would make the reader miss that value in
// existing patches.
const DelayField kDelayFields[] = {
    DelayField::plain("time", &DelaySettings::time),
    DelayField::plain("feedback", &DelaySettings::feedback),
    DelayField::plain("panning", &DelaySettings::panning),
    DelayField::plain("damping", &DelaySettings::damping),
    DelayField::plain("noteValue_time", &DelaySettings::noteValue_time),
};

using ChorusField = PatchField<ChorusSettings>;
const ChorusField kChorusFields[] = {
    ChorusField::plain("depth", &ChorusSettings::depth),
    ChorusField::plain("speed", &ChorusSettings::speed),
    ChorusField::plain("phase", &ChorusSettings::phase),
    ChorusField::plain("noteValue_speed", &ChorusSettings::noteValue_speed),
};

using FlangerField = PatchField<FlangerSettings>;
const FlangerField kFlangerFields[] = {
    FlangerField::plain("depth", &FlangerSettings::depth),
    FlangerField::plain("feedback", &FlangerSettings::feedback),
    FlangerField::plain("speed", &FlangerSettings::speed),
    FlangerField::plain("phase", &FlangerSettings::phase),
    FlangerField::plain("color", &FlangerSettings::color),
    FlangerField::plain("noteValue_speed", &FlangerSettings::noteValue_speed),
};

using PhaserField = PatchField<PhaserSettings>;
const PhaserField kPhaserFields[] = {
    PhaserField::plain("depth", &PhaserSettings::depth),
    PhaserField::plain("feedback", &PhaserSettings::feedback),
    PhaserField::plain("speed", &PhaserSettings::speed),
    PhaserField::plain("phase", &PhaserSettings::phase),
    PhaserField::plain("noteValue_speed", &PhaserSettings::noteValue_speed),
};

using ReverbField = PatchField<ReverbSettings>;
const ReverbField kReverbFields[] = {
    ReverbField::plain("preDelay", &ReverbSettings::preDelay),
    ReverbField::plain("roomsize", &ReverbSettings::roomsize),
    ReverbField::plain("stereo", &ReverbSettings::stereo),
    ReverbField::plain("color", &ReverbSettings::color),
    ReverbField::plain("filter", &ReverbSettings::filter),
};

// The empty form carries no values, so the settings of an effect that is off are not kept by a
// save. The full form puts bypass and returnLevel ahead of the effect's own fields.
template <class Send>
bool writeSend(const Send& s, File& file, int depth, const char* element, std::span<const PatchField<Send>> fields)
{
    if (!s.on) {
        writeVersionedTag(file, depth, element, kPatchVersion050, true);
        return false;
    }
    writeVersionedTag(file, depth, element, kPatchVersion050, false);
    writePatchFields<Send>(file, depth + 1, s, kSendHead<Send>);
    writePatchFields<Send>(file, depth + 1, s, fields);
    writeCloseTag(file, depth, element);
    return true;
}

// Clears bypass first, so an element without that pair reads as not bypassed. The effect is
// switched on even when no pair was recognised, so this must be called for full elements only, not
// for the empty form.
template <class Send>
int readSend(Send& s, const PatchValue* values, int count, std::span<const PatchField<Send>> fields)
{
    s.bypass = 0;
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        // The || stops at the first table that takes the pair, so a pair adds at most 1 to the
        // count.
        recognised += readPatchField<Send>(p, s, kSendHead<Send>) || readPatchField<Send>(p, s, fields);
    }
    s.on = 1;
    return recognised;
}

// --- insert effects ---

using HeadField = PatchField<InsertSettingsHead>;
// Only the upper end of executionOrder is limited. Zero and negative places must survive reading,
// because they mean that the insert is outside the chain.
const HeadField kInsertHead[] = {
    HeadField::flag("bypass", &InsertSettingsHead::bypass),
    HeadField::clamped("executionOrder", &InsertSettingsHead::executionOrder, INT32_MIN, kLastChainPlace),
    HeadField::plain("outLevel", &InsertSettingsHead::outLevel),
};

// Older compressors stored a make-up gain that is now derived.
constexpr const char* kOldCompressorMakeup = "makeup";

using CompressorField = PatchField<CompressorSettings>;
// The old "makeup" name is deliberately not in this table, so it is never written; the reader
// handles it separately.
const CompressorField kCompressorFields[] = {
    CompressorField::plain("threshold", &CompressorSettings::threshold),
    CompressorField::plain("ratio", &CompressorSettings::ratio),
    CompressorField::plain("attack", &CompressorSettings::attack),
    CompressorField::plain("release", &CompressorSettings::release),
    CompressorField::flag("stereoLink", &CompressorSettings::stereoLink),
    CompressorField::word("model", &CompressorSettings::model, kCompressorModels),
};

using InverterField = PatchField<InverterSettings>;
const InverterField kInverterFields[] = {
    InverterField::flag("phase", &InverterSettings::phase),
    InverterField::flag("panorama", &InverterSettings::panorama),
};

using LofiField = PatchField<LofiSettings>;
const LofiField kLofiFields[] = {
    LofiField::plain("bits", &LofiSettings::bits),
    LofiField::plain("downSample", &LofiSettings::downSample),
    LofiField::plain("noiseLevel", &LofiSettings::noiseLevel),
    LofiField::plain("noiseColor", &LofiSettings::noiseColor),
};

using ShaperField = PatchField<ShaperSettings>;
const ShaperField kShaperFields[] = {
    ShaperField::plain("shape", &ShaperSettings::shape),
};

using StereoField = PatchField<StereoSettings>;
const StereoField kStereoFields[] = {
    StereoField::plain("spread", &StereoSettings::spread),
};

using DistortionField = PatchField<DistortionSettings>;
const DistortionField kDistortionFields[] = {
    DistortionField::plain("drive", &DistortionSettings::drive),
    DistortionField::plain("damping", &DistortionSettings::damping),
    DistortionField::word("type", &DistortionSettings::type, kDistortionTypes),
};

// Starts an insert element. False means that the complete empty form has been written, so the
// caller must add neither fields nor a closing tag; after true the caller owes both.
bool openInsert(File& file, int depth, const char* element, uint16_t version, const InsertSettingsHead& head)
{
    // With executionOrder 0 the element is finished here and its other settings are not saved;
    // with 3 the tag stays open and the place is written among the head values.
    if (head.executionOrder <= 0) {
        writeVersionedTag(file, depth, element, version, true);
        return false;
    }
    writeVersionedTag(file, depth, element, version, false);
    writePatchFields<InsertSettingsHead>(file, depth + 1, head, kInsertHead);
    return true;
}

// The record is passed to openInsert as its InsertSettingsHead, so every insert type used here has
// to provide that head. The head values come before the insert's own fields.
template <class Insert>
bool writeInsert(const Insert& s, File& file, int depth, const char* element, uint16_t version,
                 std::span<const PatchField<Insert>> fields)
{
    if (!openInsert(file, depth, element, version, s))
        return false;
    writePatchFields<Insert>(file, depth + 1, s, fields);
    writeCloseTag(file, depth, element);
    return true;
}

// Prepares the head before any pair is read. A missing bypass pair then means not bypassed, while
// executionOrder and outLevel are left as the caller had them.
void beginInsertRead(InsertSettingsHead& head, uint16_t version)
{
    head.bypass = 0;
    head.version = version;
}

// Kept apart from readInsert because the filter insert reads its own content through readFilterXml
// and needs just this step for its head.
bool readInsertHead(const PatchPair& p, InsertSettingsHead& head)
{
    return readPatchField<InsertSettingsHead>(p, head, kInsertHead);
}

// The pair named by ignored is counted as recognised but its value is dropped, so an old patch
// does not seem to hold an unknown name. Null means that the insert has no such name.
template <class Insert>
int readInsert(Insert& s, const PatchValue* values, int count, uint16_t version,
               std::span<const PatchField<Insert>> fields, const char* ignored = nullptr)
{
    beginInsertRead(s, version);
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        recognised += readInsertHead(p, s) || readPatchField<Insert>(p, s, fields) || (ignored && p.is(ignored));
    }
    return recognised;
}

// --- filter ---

using FilterField = PatchField<FilterSettings>;

// The equaliser types above kFilterVersatile keep their values in bands and have no cutoff or
// resonance to write. The unnamed second parameter is the version that the field conditions are
// called with.
bool plainFilter(const FilterSettings& s, uint16_t)
{
    return s.type <= kFilterVersatile;
}

// Selects the values of the second and third stage, the stage types and bypasses and the gain,
// which are written for this one type.
bool versatileFilter(const FilterSettings& s, uint16_t)
{
    return s.type == kFilterVersatile;
}

// The type has a table of its own so that it can be written first, ahead of the optional head and
// the remaining fields.
const FilterField kFilterType[] = {
    FilterField::word("type", &FilterSettings::type, kFilterTypeNames),
};

// The filter's place in a group's chain.
const FilterField kFilterHead[] = {
    FilterField::clamped("executionOrder", &FilterSettings::executionOrder, INT32_MIN, kLastChainPlace),
    FilterField::flag("bypass", &FilterSettings::bypass),
};

// The conditions govern writing. On reading, a pair is matched by its name, so the result does not
// depend on the type pair coming before the others.
const FilterField kFilterFields[] = {
    FilterField::plain("cutoff", &FilterSettings::cutoff).writtenOnlyWhen(plainFilter),
    FilterField::plain("resonance", &FilterSettings::resonance).writtenOnlyWhen(plainFilter),
    FilterField::plain("shiftB", &FilterSettings::shiftB).writtenOnlyWhen(versatileFilter),
    FilterField::plain("shiftC", &FilterSettings::shiftC).writtenOnlyWhen(versatileFilter),
    FilterField::plain("resB", &FilterSettings::resB).writtenOnlyWhen(versatileFilter),
    FilterField::plain("resC", &FilterSettings::resC).writtenOnlyWhen(versatileFilter),
    FilterField::plain("typeA", &FilterSettings::typeA).writtenOnlyWhen(versatileFilter),
    FilterField::plain("typeB", &FilterSettings::typeB).writtenOnlyWhen(versatileFilter),
    FilterField::plain("typeC", &FilterSettings::typeC).writtenOnlyWhen(versatileFilter),
    FilterField::plain("bypA", &FilterSettings::bypA).writtenOnlyWhen(versatileFilter),
    FilterField::plain("bypB", &FilterSettings::bypB).writtenOnlyWhen(versatileFilter),
    FilterField::plain("bypC", &FilterSettings::bypC).writtenOnlyWhen(versatileFilter),
    FilterField::plain("gain", &FilterSettings::gain).writtenOnlyWhen(versatileFilter),
};

using BandField = PatchField<EqBand>;
// Each band needs its own row because the names in the file carry the band number, counted from 1,
// while the member is the same for all bands. Row b belongs to bands[b], so "freq_2" lands in
// bands[1].freq.
const BandField kBandFields[kNumEqBands][3] = {
    {BandField::plain("freq_1", &EqBand::freq), BandField::plain("bandWidth_1", &EqBand::bandWidth),
     BandField::plain("gain_1", &EqBand::gain)},
    {BandField::plain("freq_2", &EqBand::freq), BandField::plain("bandWidth_2", &EqBand::bandWidth),
     BandField::plain("gain_2", &EqBand::gain)},
    {BandField::plain("freq_3", &EqBand::freq), BandField::plain("bandWidth_3", &EqBand::bandWidth),
     BandField::plain("gain_3", &EqBand::gain)},
};

} // namespace

// The range test comes before the array access, so any integer may be passed. Callers also use the
// null result as the test for "no usable filter".
const char* filterTypeName(int type)
{
    return type >= 1 && type <= kFilterTypeLast ? kFilterTypeNames[type] : nullptr;
}

// --- send effects ---------------------------------------------------------------

bool writeDelayXml(const DelaySettings& s, File& file, int depth)
{
    return writeSend<DelaySettings>(s, file, depth, "FXDelay", kDelayFields);
}

bool writeChorusXml(const ChorusSettings& s, File& file, int depth)
{
    return writeSend<ChorusSettings>(s, file, depth, "FXChorus", kChorusFields);
}

bool writeFlangerXml(const FlangerSettings& s, File& file, int depth)
{
    return writeSend<FlangerSettings>(s, file, depth, "FXFlanger", kFlangerFields);
}

bool writePhaserXml(const PhaserSettings& s, File& file, int depth)
{
    return writeSend<PhaserSettings>(s, file, depth, "FXPhaser", kPhaserFields);
}

bool writeReverbXml(const ReverbSettings& s, File& file, int depth)
{
    return writeSend<ReverbSettings>(s, file, depth, "FXReverb", kReverbFields);
}

int readDelayXml(DelaySettings& s, const PatchValue* values, int count, uint16_t)
{
    // Reset before the pairs are read, so an element without "noteValue_time" does not keep the
    // note value of the settings that were in the record before.
    s.noteValue_time.reset();
    return readSend<DelaySettings>(s, values, count, kDelayFields);
}

int readChorusXml(ChorusSettings& s, const PatchValue* values, int count, uint16_t)
{
    // A chorus element without "noteValue_speed" must not inherit the earlier note value, so the
    // reset comes before reading.
    s.noteValue_speed.reset();
    return readSend<ChorusSettings>(s, values, count, kChorusFields);
}

int readFlangerXml(FlangerSettings& s, const PatchValue* values, int count, uint16_t)
{
    // Has to precede readSend; afterwards it would wipe the note value just read.
    s.noteValue_speed.reset();
    return readSend<FlangerSettings>(s, values, count, kFlangerFields);
}

int readPhaserXml(PhaserSettings& s, const PatchValue* values, int count, uint16_t)
{
    // As for the flanger, the old note value goes before the pairs are read.
    s.noteValue_speed.reset();
    return readSend<PhaserSettings>(s, values, count, kPhaserFields);
}

// The reverb has no note value, so nothing is reset here beyond the bypass that readSend clears.
int readReverbXml(ReverbSettings& s, const PatchValue* values, int count, uint16_t)
{
    return readSend<ReverbSettings>(s, values, count, kReverbFields);
}

// --- insert effects -------------------------------------------------------------

bool writeCompressorXml(const CompressorSettings& s, File& file, int depth)
{
    return writeInsert<CompressorSettings>(s, file, depth, "FXCompressor", kPatchVersion060, kCompressorFields);
}

bool writeInverterXml(const InverterSettings& s, File& file, int depth)
{
    // Older levels leave the element out, but never an inverter in use:
    // their readers take it, and leaving it out would lose it.
    if (saveFormatLevel.load() < kSaveFormatLevel && !s.inChain())
        return true;
    // At the current level an inverter outside the chain still gets its element, in the empty
    // form, like the other inserts.
    return writeInsert<InverterSettings>(s, file, depth, "FXInverter", kPatchVersion060, kInverterFields);
}

bool writeLoFiXml(const LofiSettings& s, File& file, int depth)
{
    return writeInsert<LofiSettings>(s, file, depth, "FXLoFi", kPatchVersion060, kLofiFields);
}

bool writeShaperXml(const ShaperSettings& s, File& file, int depth)
{
    return writeInsert<ShaperSettings>(s, file, depth, "FXShaper", kPatchVersion060, kShaperFields);
}

// Written as 0.70 where the other inserts use 0.60. The version tells readStereoXml which range
// the spread has; an older number here would make it rescale a value that is already -1..1.
bool writeStereoXml(const StereoSettings& s, File& file, int depth)
{
    return writeInsert<StereoSettings>(s, file, depth, "FXStereo", kPatchVersion070, kStereoFields);
}

bool writeDistortionXml(const DistortionSettings& s, File& file, int depth)
{
    return writeInsert<DistortionSettings>(s, file, depth, "FXDistortion", kPatchVersion060, kDistortionFields);
}

// The effect's place, bypass and level stand in "FXFilter" itself and the filter's values in a
// nested "Filter" element.
bool writeFilterEffectXml(const FilterEffectSettings& s, File& file, int depth)
{
    if (!openInsert(file, depth, "FXFilter", kPatchVersion060, s))
        return false;
    // The head is left out because place and bypass belong to the outer element. The result can be
    // ignored: a filter without a usable type gives an empty "Filter", and the outer element must
    // be closed either way.
    writeFilterXml(s.filter, file, depth + 1, false);
    writeCloseTag(file, depth, "FXFilter");
    return true;
}

int readCompressorXml(CompressorSettings& s, const PatchValue* values, int count, uint16_t version)
{
    // The old make-up pair counts as recognised, but no setting receives it.
    return readInsert<CompressorSettings>(s, values, count, version, kCompressorFields, kOldCompressorMakeup);
}

int readInverterXml(InverterSettings& s, const PatchValue* values, int count, uint16_t version)
{
    return readInsert<InverterSettings>(s, values, count, version, kInverterFields);
}

int readLoFiXml(LofiSettings& s, const PatchValue* values, int count, uint16_t version)
{
    return readInsert<LofiSettings>(s, values, count, version, kLofiFields);
}

int readShaperXml(ShaperSettings& s, const PatchValue* values, int count, uint16_t version)
{
    return readInsert<ShaperSettings>(s, values, count, version, kShaperFields);
}

int readStereoXml(StereoSettings& s, const PatchValue* values, int count, uint16_t version)
{
    const int recognised = readInsert<StereoSettings>(s, values, count, version, kStereoFields);
    // Maps the old range linearly onto the new one: 0 becomes -1, 0.25 becomes -0.5, 0.5 becomes 0
    // and 1 stays 1. It must run after the pairs are read and only for old elements.
    if (version < kPatchVersion070)
        s.spread = s.spread * 2.0f - 1.0f;
    return recognised;
}

int readDistortionXml(DistortionSettings& s, const PatchValue* values, int count, uint16_t version)
{
    return readInsert<DistortionSettings>(s, values, count, version, kDistortionFields);
}

// The pairs of both elements arrive in one array and are gone through twice, first for the inner
// filter and then for the insert's head. Each pass adds its own matches to the result.
int readFilterEffectXml(FilterEffectSettings& s, const PatchValue* values, int count, uint16_t version,
                        uint16_t filterVersion)
{
    beginInsertRead(s, version);
    // Without the head, readFilterXml leaves "bypass" and "executionOrder" alone, so they reach
    // the insert's head in the loop below and are not counted twice.
    int recognised = readFilterXml(s.filter, values, count, filterVersion, false);
    for (int i = 0; i < count; ++i)
        recognised += readInsertHead(PatchPair(values[i]), s);
    return recognised;
}

// --- filter ---------------------------------------------------------------------

bool writeFilterXml(const FilterSettings& s, File& file, int depth, bool withHead)
{
    // Rejects 0 and every type beyond the last name. This also keeps the band count further down
    // within the three rows of kBandFields.
    if (!filterTypeName(s.type)) {
        writeVersionedTag(file, depth, "Filter", kPatchVersion070, true);
        return false;
    }
    writeVersionedTag(file, depth, "Filter", kPatchVersion070, false);
    writePatchFields<FilterSettings>(file, depth + 1, s, kFilterType);
    // Written between the type and the remaining values, and only for a filter that has a place of
    // its own in a chain.
    if (withHead)
        writePatchFields<FilterSettings>(file, depth + 1, s, kFilterHead);
    writePatchFields<FilterSettings>(file, depth + 1, s, kFilterFields);
    if (s.type >= kFilterEq1Band) {
        // The equaliser types are consecutive, so the distance from the first gives the number of
        // bands: "eq2band" is 17 - 16 + 1 = 2 and writes bands[0] and bands[1]. Bands beyond the
        // count are not saved.
        const int bands = s.type - kFilterEq1Band + 1;
        for (int b = 0; b < bands; ++b)
            writePatchFields<EqBand>(file, depth + 1, s.bands[b], kBandFields[b]);
    }
    writeCloseTag(file, depth, "Filter");
    return true;
}

// Sets the place to 1 and clears bypass before reading, so an element without these pairs gives an
// active filter at the first place. The type is not reset; without a "type" pair the caller's
// value stays.
int readFilterXml(FilterSettings& s, const PatchValue* values, int count, uint16_t version, bool withHead)
{
    s.executionOrder = 1;
    s.version = version;
    s.bypass = 0;
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        // With withHead false the head table is not consulted, and its pairs stay unrecognised
        // unless another table knows the name.
        bool known = (withHead && readPatchField<FilterSettings>(p, s, kFilterHead))
            || readPatchField<FilterSettings>(p, s, kFilterType) || readPatchField<FilterSettings>(p, s, kFilterFields);
        // The bands are tried only for a pair that no other table took. All of them are tried
        // whatever the type, so band values that come before the "type" pair are read too.
        for (int b = 0; b < kNumEqBands && !known; ++b)
            known = readPatchField<EqBand>(p, s.bands[b], kBandFields[b]);
        recognised += known;
    }
    return recognised;
}
