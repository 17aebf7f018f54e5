#pragma once

// Form source: resources/forms/28.form
#include "vgl/Control.h"
#include "vgl/Dialog.h"
#include "vgl/Form.h"
#include "vgl/FormWindow.h"

#include <cstdint>

class EngineEditor;

namespace vgl {
class ButtonMenu;
class ResourceContext;
class Switch;
class ValueEdit;
} // namespace vgl

namespace dorvel {

// The numbers the zone tempo dialog keeps consistent: the length of the
// zone's sample as bars and beats in a signature, as a tempo, and as a speed
// factor against the master tempo.
struct ZoneTempoNumbers {
    int32_t numerator = 4;
    int32_t denominator = 4;
    int32_t bars = 1;
    int32_t beats = 0;
    double tempo = 120.0;
    double factor = 1.0;
    double masterTempo = 120.0;
    // The sample's length in minutes; 0 when there is none to measure.
    double lengthMinutes = 0.0;
};

// Which field the user changed.
enum class ZoneTempoChange { Other, Tempo, Factor };

// The fields' ranges, which every shown value is held to.
constexpr double kZoneDefaultTempo = 120.0;
constexpr double kZoneTempoMin = 10.0;
constexpr double kZoneTempoMax = 330.0;
constexpr double kZoneFactorMax = 8.0;
constexpr int32_t kZoneBarsMax = 1000;
constexpr int32_t kZoneNumeratorMax = 500;
constexpr int32_t kZoneDenominatorMax = 64;

// A denominator that is not a power of two goes down to one (above 64: 64).
int32_t snapDenominator(int32_t denominator);
// The sample's frames that count, by length mode (0 whole sample, 1 the
// current loop where it plays, else 2 between start and end), and their
// length in minutes (0 for an empty region or without a rate).
double zoneLengthFrames(int32_t frameCount, int32_t sampleStart, int32_t sampleEnd, int32_t loopLength,
                        bool loopPlays, int32_t lengthMode);
double lengthInMinutes(double frames, double sampleRate);
// Brings the other views in line with the one changed. Nothing is derived
// from a length, tempo, factor or signature that would divide by zero: those
// views keep their values.
void recalculateZoneTempo(ZoneTempoNumbers& n, ZoneTempoChange changed);
// The retrigger length in clock ticks (a bar 6 x numerator x denominator
// ticks, a beat 6 x denominator), and back to bars and beats.
int32_t retriggerClockCount(int32_t bars, int32_t beats, int32_t numerator, int32_t denominator);
void retriggerBarsBeats(int32_t clockCount, int32_t numerator, int32_t denominator, int32_t& bars, int32_t& beats);

// The "sync options" form: length basis, bars and beats, signature, tempo,
// factor, the master tempo shown, and the retrigger switch and length.
class ZoneTempoForm : public vgl::Form, public vgl::ControlListener {
public:
    enum ControlId : int32_t {
        kLengthMenu = 4,
        kSyncSwitch = 5,
        kCancelButton = 7,
        kOkButton = 8,
        kNumeratorField = 15,
        kTempoField = 16,
        kRetriggerSwitch = 17,
        kDenominatorField = 24,
        kMasterTempoField = 29,
        kFactorField = 33,
        kBarsField = 36,
        kBeatsField = 41,
        kRetriggerBarsField = 44,
        kRetriggerBeatsField = 45,
    };
    enum LengthMode : int32_t { kFullLength = 0, kLoopLength = 1, kStartEnd = 2, kLengthUnset = 3 };

    ZoneTempoForm(EngineEditor* engine, int32_t slot, int32_t group, int32_t zone)
        : mEngine(engine), mSlot(slot), mGroup(group), mZone(zone)
    {
    }

    void bindControls() override;
    void unbindControls() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    // Brings the fields in line after a change of changedId (0: none).
    void recalculate(int32_t changedId);

    int32_t cancelled = 0;
    float factor = 1.0f;
    float tempo = 120.0f;
    bool syncToMaster = true;
    bool retrigger = true;
    bool retriggerEdited = false;
    int32_t clockCount = 0;
    int32_t numerator = 4;
    int32_t denominator = 4;
    int32_t bars = 1;
    int32_t beats = 0;
    int32_t lengthMode = kLengthUnset;

private:
    bool zoneReady() const;
    int32_t fieldInt(vgl::ValueEdit* field) const;

    EngineEditor* mEngine;
    int32_t mSlot;
    int32_t mGroup;
    int32_t mZone;
    vgl::ButtonMenu* mLengthMenu = nullptr;
    vgl::Switch* mSyncSwitch = nullptr;
    vgl::Switch* mRetriggerSwitch = nullptr;
    vgl::ValueEdit* mNumeratorField = nullptr;
    vgl::ValueEdit* mDenominatorField = nullptr;
    vgl::ValueEdit* mTempoField = nullptr;
    vgl::ValueEdit* mMasterField = nullptr;
    vgl::ValueEdit* mFactorField = nullptr;
    vgl::ValueEdit* mBarsField = nullptr;
    vgl::ValueEdit* mBeatsField = nullptr;
    vgl::ValueEdit* mRetriggerBarsField = nullptr;
    vgl::ValueEdit* mRetriggerBeatsField = nullptr;
};

// The modal window around the form; OK and CANCEL close it, and the opener
// reads the form's fields afterwards.
class ZoneTempoDialog : public vgl::ModalDialog, public vgl::ControlListener {
public:
    // The window's title: the form's own.
    static constexpr const char* kTitle = "sync options";

    ZoneTempoDialog(vgl::ResourceContext& context, EngineEditor* engine, int32_t slot, int32_t group, int32_t zone);
    ~ZoneTempoDialog() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    // Recalculates once, then runs modally.
    void run(const vgl::WindowParams& params);
    ZoneTempoForm& form() { return mForm; }

private:
    vgl::FormWindow mWindow;
    ZoneTempoForm mForm;
};

} // namespace dorvel
