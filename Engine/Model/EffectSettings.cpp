/*
 * Resets, compares and copies the settings records of the effects. A reset restores the defaults
 * but carries over what belongs to the loaded patch, and the comparisons tell whether two records
 * differ by more than a small tolerance. The copies read field by field with relaxed loads, so a
 * record can be copied while another thread stores into it; fields written together may still
 * arrive from different moments. The copied fields are listed by hand, and the size assertions
 * stop the build when a record grows.
 */
#include "Engine/Model/EffectSettings.h"

#include <cmath>
#include <type_traits>

// Each reset keeps the element version of the head, which records what the
// last read patch held.

void CompressorSettings::reset()
{
    // The assignment replaces the whole record, head included, so version has to be saved before
    // it and put back after. The resets below follow the same order.
    const uint16_t v = version;
    *this = CompressorSettings();
    version = v;
}

void InverterSettings::reset()
{
    const uint16_t v = version;
    *this = InverterSettings();
    version = v;
}

void LofiSettings::reset()
{
    const uint16_t v = version;
    *this = LofiSettings();
    version = v;
}

void ShaperSettings::reset()
{
    const uint16_t v = version;
    *this = ShaperSettings();
    version = v;
}

void StereoSettings::reset()
{
    const uint16_t v = version;
    *this = StereoSettings();
    version = v;
}

void DistortionSettings::reset()
{
    const uint16_t v = version;
    *this = DistortionSettings();
    version = v;
}

namespace {

// Equal when the difference, rounded to single precision, is below tolerance.
bool near(float a, float b, float tolerance) noexcept
{
    // The comparison is strict, and a NaN on either side makes it false. A record with a NaN in a
    // compared float therefore differs even from itself.
    return static_cast<float>(std::fabs(static_cast<double>(a) - b)) < tolerance;
}

bool headsDiffer(const InsertSettingsHead& a, const InsertSettingsHead& b) noexcept
{
    // Bypass and version are left out, so a change in those alone is not reported. With 1e-12 the
    // level test is in effect exact for ordinary levels: floats just below 1 are already about
    // 6e-8 apart.
    return a.executionOrder != b.executionOrder || !near(a.outLevel, b.outLevel, 1e-12f);
}

// An absolute tolerance, so its effect depends on the size of the value. Just below 16
// neighbouring floats are about 9.5e-7 apart and count as equal; from 16 up they are 1.9e-6 apart
// and count as different.
constexpr float kParameterTolerance = 1e-6f;

} // namespace

bool differs(const CompressorSettings& a, const CompressorSettings& b) noexcept
{
    return headsDiffer(a, b) || !near(a.threshold, b.threshold, kParameterTolerance) ||
           !near(a.ratio, b.ratio, kParameterTolerance) || !near(a.attack, b.attack, kParameterTolerance) ||
           !near(a.release, b.release, kParameterTolerance) || a.model != b.model || a.stereoLink != b.stereoLink;
}

bool differs(const InverterSettings& a, const InverterSettings& b) noexcept
{
    // The head takes no part here: another execution order or output level alone gives false. Both
    // fields are compared exactly.
    return a.phase != b.phase || a.panorama != b.panorama;
}

bool differs(const LofiSettings& a, const LofiSettings& b) noexcept
{
    return headsDiffer(a, b) || !near(a.bits, b.bits, kParameterTolerance) ||
           !near(a.downSample, b.downSample, kParameterTolerance) ||
           !near(a.noiseLevel, b.noiseLevel, kParameterTolerance) ||
           !near(a.noiseColor, b.noiseColor, kParameterTolerance);
}

bool differs(const ShaperSettings& a, const ShaperSettings& b) noexcept
{
    return headsDiffer(a, b) || !near(a.shape, b.shape, kParameterTolerance);
}

bool differs(const StereoSettings& a, const StereoSettings& b) noexcept
{
    return headsDiffer(a, b) || !near(a.spread, b.spread, kParameterTolerance);
}

bool differs(const DistortionSettings& a, const DistortionSettings& b) noexcept
{
    return headsDiffer(a, b) || !near(a.drive, b.drive, kParameterTolerance) ||
           !near(a.damping, b.damping, kParameterTolerance) || a.type != b.type;
}

void FilterSettings::reset(int32_t filterType)
{
    // Besides version, spare survives the reset; everything else, the equaliser bands included,
    // returns to its default before the requested type is set.
    const uint16_t v = version;
    const float s = spare;
    *this = FilterSettings();
    type = filterType;
    version = v;
    spare = s;
}

void FilterEffectSettings::reset()
{
    resetHead();
    filter.reset(kFilterEq3Band);
}

namespace {

template <class T>
void take(T& to, const T& from) noexcept
{
    // A nested record must have its own overload, as NoteValue does; without one it would land in
    // this template and stop the build instead of being loaded as a whole.
    static_assert(std::is_arithmetic_v<T>, "records go field by field");
    to = relaxedLoad(from);
}

void take(NoteValue& to, const NoteValue& from) noexcept
{
    take(to.sync, from.sync);
    take(to.length, from.length);
    take(to.round, from.round);
    take(to.referenceMs, from.referenceMs);
    take(to.noRound, from.noRound);
}


// Loads the listed members in the order given, picking the take overload by each member's type.
// Record and field types are deduced separately, so pointers to members of a base class work as
// well.
template <class Record, class... Fields>
void takeFields(Record& to, const Record& from, Fields... fields) noexcept
{
    (take(to.*fields, from.*fields), ...);
}

template <class Send>
void takeSendHead(Send& to, const Send& from) noexcept
{
    takeFields(to, from, &Send::on, &Send::bypass, &Send::returnLevel);
}

void takeHead(InsertSettingsHead& to, const InsertSettingsHead& from) noexcept
{
    using H = InsertSettingsHead;
    takeFields(to, from, &H::executionOrder, &H::outLevel, &H::bypass, &H::version);
}

// An insert effect's record: its head, then the fields given.
template <class Settings, class... Fields>
Settings copyInsert(const Settings& from, Fields... fields) noexcept
{
    // Starts from the defaults, so a member missing from the caller's list would keep its default
    // in the copy rather than the source's value.
    Settings to;
    takeHead(to, from);
    takeFields(to, from, fields...);
    return to;
}

void take(FilterSettings& to, const FilterSettings& from) noexcept
{
    using F = FilterSettings;
    takeFields(to, from, &F::type, &F::version, &F::executionOrder, &F::bypass, &F::cutoff, &F::resonance, &F::shiftB,
               &F::shiftC, &F::resB, &F::resC, &F::typeA, &F::typeB, &F::typeC, &F::bypA, &F::bypB, &F::bypC,
               &F::gain, &F::spare);
    // The bands are an array of records, which the member list above cannot reach, so each band is
    // taken by itself.
    for (int b = 0; b < kNumEqBands; ++b)
        takeFields(to.bands[b], from.bands[b], &EqBand::freq, &EqBand::bandWidth, &EqBand::gain);
}

// A field added to a record needs its line below.
static_assert(sizeof(NoteValue) == 20 && sizeof(DelaySettings) == 44 && sizeof(ChorusSettings) == 44 &&
              sizeof(FlangerSettings) == 48 && sizeof(PhaserSettings) == 44 && sizeof(ReverbSettings) == 28 &&
              sizeof(InsertSettingsHead) == 12 && sizeof(CompressorSettings) == 36 &&
              sizeof(InverterSettings) == 16 && sizeof(LofiSettings) == 28 && sizeof(ShaperSettings) == 16 &&
              sizeof(StereoSettings) == 16 && sizeof(DistortionSettings) == 24 && sizeof(FilterSettings) == 108 &&
              sizeof(FilterEffectSettings) == 120 && sizeof(InstrumentEffectSettings) == 464);

} // namespace

InstrumentEffectSettings relaxedCopy(const InstrumentEffectSettings& from) noexcept
{
    // The five send records take 208 bytes and the seven insert records 256, together the asserted
    // 464, so nothing lies outside the members copied here.
    InstrumentEffectSettings to;
    using De = DelaySettings;
    takeSendHead(to.delay, from.delay);
    takeFields(to.delay, from.delay, &De::time, &De::noteValue_time, &De::feedback, &De::damping, &De::panning);
    using Ch = ChorusSettings;
    takeSendHead(to.chorus, from.chorus);
    takeFields(to.chorus, from.chorus, &Ch::baseDelay, &Ch::depth, &Ch::speed, &Ch::phase, &Ch::noteValue_speed);
    using Fl = FlangerSettings;
    takeSendHead(to.flanger, from.flanger);
    takeFields(to.flanger, from.flanger, &Fl::color, &Fl::depth, &Fl::speed, &Fl::phase, &Fl::feedback,
               &Fl::noteValue_speed);
    using Ph = PhaserSettings;
    takeSendHead(to.phaser, from.phaser);
    takeFields(to.phaser, from.phaser, &Ph::depth, &Ph::speed, &Ph::phase, &Ph::feedback, &Ph::noteValue_speed);
    using Re = ReverbSettings;
    takeSendHead(to.reverb, from.reverb);
    takeFields(to.reverb, from.reverb, &Re::preDelay, &Re::roomsize, &Re::color, &Re::stereo, &Re::filter);

    to.compressor = relaxedCopy(from.compressor);
    to.inverter = relaxedCopy(from.inverter);
    to.lofi = relaxedCopy(from.lofi);
    to.shaper = relaxedCopy(from.shaper);
    to.stereo = relaxedCopy(from.stereo);
    to.distortion = relaxedCopy(from.distortion);
    to.filterFx = relaxedCopy(from.filterFx);
    return to;
}

FilterSettings relaxedCopy(const FilterSettings& from) noexcept
{
    FilterSettings to;
    take(to, from);
    return to;
}

CompressorSettings relaxedCopy(const CompressorSettings& from) noexcept
{
    using Co = CompressorSettings;
    return copyInsert(from, &Co::threshold, &Co::ratio, &Co::attack, &Co::release, &Co::stereoLink, &Co::model);
}

InverterSettings relaxedCopy(const InverterSettings& from) noexcept
{
    return copyInsert(from, &InverterSettings::phase, &InverterSettings::panorama);
}

LofiSettings relaxedCopy(const LofiSettings& from) noexcept
{
    using Lo = LofiSettings;
    return copyInsert(from, &Lo::bits, &Lo::downSample, &Lo::noiseLevel, &Lo::noiseColor);
}

ShaperSettings relaxedCopy(const ShaperSettings& from) noexcept
{
    // With no fields listed, copyInsert takes the head alone; the effect's single parameter
    // follows separately.
    ShaperSettings to = copyInsert(from);
    take(to.shape, from.shape);
    return to;
}

StereoSettings relaxedCopy(const StereoSettings& from) noexcept
{
    StereoSettings to = copyInsert(from);
    take(to.spread, from.spread);
    return to;
}

DistortionSettings relaxedCopy(const DistortionSettings& from) noexcept
{
    using Di = DistortionSettings;
    return copyInsert(from, &Di::drive, &Di::damping, &Di::type);
}

FilterEffectSettings relaxedCopy(const FilterEffectSettings& from) noexcept
{
    // The inner filter has a version, execution order and bypass of its own, which the
    // FilterSettings overload copies apart from those in the effect's head.
    FilterEffectSettings to = copyInsert(from);
    take(to.filter, from.filter);
    return to;
}
