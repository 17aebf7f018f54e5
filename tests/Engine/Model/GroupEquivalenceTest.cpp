/*
 * Checks when two groups count as interchangeable, and how an instrument looks for an earlier
 * group that matches a given one. Each table case starts from two default groups, changes one or
 * both and states the expected answer. Some fields must match closely, others have a tolerance,
 * and settings that have no effect in the current mode are passed over. The search tests then rely
 * on that same comparison, using the tuning to make groups match or differ.
 */
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"

#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One row of the table: a label printed on failure, the change to make to the two fresh groups,
// and whether they should still be equivalent.
struct EquivalenceCase {
    const char* what;
    std::function<void(Group& a, Group& b)> change;
    bool equivalent;
};

void envelopeOn(Group& g, float attack)
{
    InternalModulator& m = g.internalModulators[0];
    m.modulatorType = kModulatorEnvelope;
    m.envelope.envelopeType = kEnvelopeAhdsr;
    m.envelope.attack = attack;
    // The route gives the envelope a target, so a difference in its settings has something to act
    // on.
    m.routes[0] = {kTargetVolume, -1, 1.0f};
}

// An LFO on the pitch at a rate in Hz.
void lfoOn(Group& g, float hertz)
{
    InternalModulator& m = g.internalModulators[1];
    m.modulatorType = kModulatorLfo;
    m.frequency = hertz;
    m.routes[0] = {kTargetPitch, -1, 0.5f};
}

// The same kind of modulator on the pitch in both groups; answers b's, to
// be changed.
InternalModulator& bothOn(Group& a, Group& b, int type)
{
    for (Group* g : {&a, &b}) {
        g->internalModulators[2].modulatorType = type;
        g->internalModulators[2].routes[0] = {kTargetPitch, -1, 1.0f};
    }
    return b.internalModulators[2];
}

} // namespace

TEST(GroupEquivalence, FieldsAndTolerances)
{
    // Attack times have a tolerance that grows with the time: 5.0 and 5.24 match but 5.3 does not,
    // and near zero 0.005 matches 0.009 but not 0.02. Cutoffs may be 0.04 apart but not 0.06,
    // whereas a pan that is off by 0.00001 already separates the groups.
    const std::vector<EquivalenceCase> cases = {
        {"defaults", [](Group&, Group&) {}, true},
        {"name and sends", [](Group& a, Group&) { a.name = "x"; a.sendLevels.levels[0] = 0; }, true},
        {"volume", [](Group& a, Group&) { a.volume = 0.9f; }, false},
        {"pan by 1e-5", [](Group& a, Group&) { a.pan += 0.00001f; }, false},
        {"tune", [](Group& a, Group&) { a.tune = 2; }, false},
        {"voice group", [](Group& a, Group&) { a.voiceGroup = 3; }, false},
        {"import key", [](Group& a, Group&) { a.importKey = 3; }, false},
        {"attack 5.0 vs 5.24", [](Group& a, Group& b) { envelopeOn(a, 5.0f); envelopeOn(b, 5.24f); }, true},
        {"attack 5.0 vs 5.3", [](Group& a, Group& b) { envelopeOn(a, 5.0f); envelopeOn(b, 5.3f); }, false},
        {"attack 0.005 vs 0.009", [](Group& a, Group& b) { envelopeOn(a, 0.005f); envelopeOn(b, 0.009f); }, true},
        {"attack 0.005 vs 0.02", [](Group& a, Group& b) { envelopeOn(a, 0.005f); envelopeOn(b, 0.02f); }, false},
        {"attack 0.02 vs 0", [](Group& a, Group& b) { envelopeOn(a, 0.02f); envelopeOn(b, 0.0f); }, false},
        {"envelope intensity",
         [](Group& a, Group& b) { envelopeOn(a, 1); envelopeOn(b, 1); b.internalModulators[0].routes[0].intensity = 0.5f; },
         false},
        {"cutoff 0.50 vs 0.54",
         [](Group& a, Group& b) { a.filter.type = b.filter.type = 3; a.filter.cutoff = 0.5f; b.filter.cutoff = 0.54f; },
         true},
        {"cutoff 0.50 vs 0.56",
         [](Group& a, Group& b) { a.filter.type = b.filter.type = 3; a.filter.cutoff = 0.5f; b.filter.cutoff = 0.56f; },
         false},
        {"equaliser cutoffs",
         [](Group& a, Group& b) {
             // With this filter type the cutoff is not compared, so 0.1 against 0.9 still matches;
             // with type 3 above, 0.06 was too much.
             a.filter.type = b.filter.type = kFilterEq2Band;
             a.filter.cutoff = 0.1f;
             b.filter.cutoff = 0.9f;
         },
         true},
        {"controller criteria on other controllers",
         [](Group& a, Group& b) {
             a.startCriteria[0].mode = b.startCriteria[0].mode = kStartOnController;
             // The controller number counts because the criterion's mode uses it. In the key case
             // further down the same field is changed and the groups stay equivalent.
             a.startCriteria[0].controller = 1;
             b.startCriteria[0].controller = 11;
         },
         false},
        {"controller criteria on one controller",
         [](Group& a, Group& b) {
             a.startCriteria[0].mode = b.startCriteria[0].mode = kStartOnController;
             a.startCriteria[0].controller = b.startCriteria[0].controller = 11;
         },
         true},
        {"controller of a key criterion", [](Group& a, Group&) { a.startCriteria[0].controller = 11; }, true},
        {"key criteria ranges",
         [](Group& a, Group& b) {
             a.startCriteria[0].mode = b.startCriteria[0].mode = kStartOnKey;
             // Both criteria listen to keys, so the upper end of the range alone separates them.
             b.startCriteria[0].key_max = 30;
         },
         false},
        {"enabled external without routes, other sources",
         [](Group& a, Group& b) {
             for (Group* g : {&a, &b}) {
                 g->externalModulators[5].enabled = true;
                 // Without a route the modulator reaches nothing, so its source does not matter
                 // even though it is enabled.
                 g->externalModulators[5].routeCount = 0;
             }
             a.externalModulators[5].source = kSourceVelocity;
             b.externalModulators[5].source = kSourcePitchBend;
         },
         true},
        {"external source with a route",
         [](Group& a, Group& b) {
             for (Group* g : {&a, &b}) {
                 g->externalModulators[5].enabled = true;
                 g->externalModulators[5].routeCount = 1;
                 // Both groups get the same route, which brings the source into play and leaves it
                 // as the one difference.
                 g->externalModulators[5].routes[0] = {kTargetPitch, -1, 1.0f};
             }
             a.externalModulators[5].source = kSourceVelocity;
             b.externalModulators[5].source = kSourcePitchBend;
         },
         false},
        {"lofi bits", [](Group& a, Group&) { a.lofi.bits = 0.5f; }, false},
        {"shaper within the records' tolerance", [](Group& a, Group&) { a.shaper.shape = 5e-7f; }, true},
        {"compressor bypass", [](Group& a, Group&) { a.compressor.bypass = 1; }, false},
        {"inverter out of the chain",
         [](Group& a, Group& b) {
             a.inverter.phase = b.inverter.phase = 1;
             // The phase is equal in both, so the place in the chain decides. The group comparison
             // is stricter here than the inverter settings' own differs(), which ignores that
             // place.
             b.inverter.executionOrder = 2;
         },
         false},
        {"filter bypass", [](Group& a, Group&) { a.filter.bypass = 1; }, false},
        {"filter order", [](Group& a, Group&) { a.filter.executionOrder = 3; }, false},
        {"grain mode", [](Group& a, Group&) { a.grain.type = kGrainStreaming; }, false},
        {"attack curve",
         [](Group& a, Group& b) { envelopeOn(a, 1); envelopeOn(b, 1); b.internalModulators[0].envelope.atkCurving = 0.5f; },
         false},
        {"modulator bypass",
         [](Group& a, Group& b) { envelopeOn(a, 1); envelopeOn(b, 1); b.internalModulators[0].bypass = true; }, false},
        {"LFO rate", [](Group& a, Group& b) { lfoOn(a, 2.0f); lfoOn(b, 3.0f); }, false},
        {"LFO waveform",
         [](Group& a, Group& b) { lfoOn(a, 2.0f); lfoOn(b, 2.0f); b.internalModulators[1].lfo.waveform = 2; }, false},
        {"LFO fade-in 100 vs 103 ms",
         [](Group& a, Group& b) {
             lfoOn(a, 2.0f);
             lfoOn(b, 2.0f);
             // The fade-in has a tolerance too: 3 ms in 100 is let through, while the rate and
             // waveform cases above fail.
             a.internalModulators[1].lfo.delay = 100.0f;
             b.internalModulators[1].lfo.delay = 103.0f;
         },
         true},
        {"LFO settings of a modulator that is no LFO",
         [](Group& a, Group&) { a.internalModulators[1].frequency = 5.0f; a.internalModulators[1].lfo.waveform = 3; },
         true},
        {"glide speed",
         [](Group& a, Group& b) { bothOn(a, b, kModulatorGlide).glide.coef = 100.0f; }, false},
        {"step values",
         [](Group& a, Group& b) { bothOn(a, b, kModulatorStep).step.steps[5] = 0.5f; }, false},
        {"follower gain",
         [](Group& a, Group& b) { bothOn(a, b, kModulatorEnvelopeFollower).follower.gain = 2.0f; }, false},
    };
    for (const EquivalenceCase& c : cases) {
        // New groups for each row, so no change carries over into the next one.
        Group a, b;
        c.change(a, b);
        EXPECT_EQ(a.isEquivalentTo(b), c.equivalent) << c.what;
    }
}

// Gives the search tests an instrument that already holds a group at index 0.
struct FindEquivalentGroup : InstrumentFixture {};

TEST_F(FindEquivalentGroup, FindsAnEarlierGroupButNeverItself)
{
    Group* first = instrument->group(0);
    // The group asked about is the only one there and is equivalent to itself, so -1 shows that it
    // is left out of the search.
    EXPECT_EQ(instrument->findEquivalentGroup(*first), -1);
    Group* other = instrument->addGroup(-1, 44100.0f, 120.0f);
    ASSERT_NE(other, nullptr);
    // Tuned away from the first group, so that the copy, also tuned to 2, matches index 1 and not
    // index 0.
    other->tune = 2;
    Group* copy = instrument->addGroup(-1, 44100.0f, 120.0f);
    ASSERT_NE(copy, nullptr);
    copy->tune = 2;
    EXPECT_EQ(instrument->findEquivalentGroup(*copy), 1);
    // No other group is tuned to 3, so the search that just found index 1 must now come back
    // empty, which also shows that it compares current values.
    copy->tune = 3;
    EXPECT_EQ(instrument->findEquivalentGroup(*copy), -1);
}
