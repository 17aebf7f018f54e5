#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"

#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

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
    m.routes[0] = {kTargetVolume, -1, 1.0f};
}

} // namespace

TEST(GroupEquivalence, FieldsAndTolerances)
{
    const std::vector<EquivalenceCase> cases = {
        {"defaults", [](Group&, Group&) {}, true},
        {"volume, name and sends", [](Group& a, Group&) { a.volume = 0.9f; a.name = "x"; a.sendLevels.levels[0] = 0; },
         true},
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
             a.filter.type = b.filter.type = kFilterEq2Band;
             a.filter.cutoff = 0.1f;
             b.filter.cutoff = 0.9f;
         },
         true},
        {"controller criteria on other controllers",
         [](Group& a, Group& b) {
             a.startCriteria[0].mode = b.startCriteria[0].mode = kStartOnController;
             a.startCriteria[0].controller = 1;
             b.startCriteria[0].controller = 11;
         },
         true},
        {"key criteria ranges",
         [](Group& a, Group& b) {
             a.startCriteria[0].mode = b.startCriteria[0].mode = kStartOnKey;
             b.startCriteria[0].key_max = 30;
         },
         false},
        {"enabled external without routes, other sources",
         [](Group& a, Group& b) {
             for (Group* g : {&a, &b}) {
                 g->externalModulators[5].enabled = true;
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
                 g->externalModulators[5].routes[0] = {kTargetPitch, -1, 1.0f};
             }
             a.externalModulators[5].source = kSourceVelocity;
             b.externalModulators[5].source = kSourcePitchBend;
         },
         false},
        {"lofi bits", [](Group& a, Group&) { a.lofi.bits = 0.5f; }, false},
    };
    for (const EquivalenceCase& c : cases) {
        Group a, b;
        c.change(a, b);
        EXPECT_EQ(a.isEquivalentTo(b), c.equivalent) << c.what;
    }
}

struct FindEquivalentGroup : InstrumentFixture {};

TEST_F(FindEquivalentGroup, FindsAnEarlierGroupButNeverItself)
{
    Group* first = instrument->group(0);
    EXPECT_EQ(instrument->findEquivalentGroup(*first), -1);
    Group* other = instrument->addGroup(-1, 44100.0f, 120.0f);
    ASSERT_NE(other, nullptr);
    other->tune = 2;
    Group* copy = instrument->addGroup(-1, 44100.0f, 120.0f);
    ASSERT_NE(copy, nullptr);
    copy->tune = 2;
    EXPECT_EQ(instrument->findEquivalentGroup(*copy), 1);
    copy->tune = 3;
    EXPECT_EQ(instrument->findEquivalentGroup(*copy), -1);
}
