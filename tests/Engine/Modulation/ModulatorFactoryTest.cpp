/*
 * Checks how modulators are created, kept, replaced and copied, and that repeated renders of one
 * sub-block agree. The factory tests drive a holder through createModulator and read back its
 * kind, its object and the recreated flag. The protocol tests prepare a modulator first, then open
 * a sub-block with beginSubBlock and render it one or more times. In shared mode two voice copies
 * work with the state and buffer of one owner; in replay mode the modulator is handed a record
 * buffer at each beginSubBlock. Signals are compared for exact equality, because a replay has to
 * return the recorded values themselves.
 */
#include "Engine/Modulation/ModulatorFactory.h"
#include "Engine/Modulation/Lfos/SineLfo.h"
#include "Engine/Modulation/Lfos/TriangleLfo.h"
#include "ModulationTestSupport.h"

#include <gtest/gtest.h>

#include <vector>



TEST(ModulatorFactoryTest, EveryKindIsBuiltWithItsFamilyAndRate)
{
    struct Case {
        int kind;
        ModulatorCategory category;
        float smoothing;
        int polarity;
    };
    const Case cases[] = {
        {1, ModulatorCategory::Lfo, 0.05f, 2},         {2, ModulatorCategory::Lfo, 0.015f, 2},
        {3, ModulatorCategory::Lfo, 0.05f, 2},         {4, ModulatorCategory::Lfo, 0.015f, 2},
        {5, ModulatorCategory::Lfo, 0.075f, 2},        {6, ModulatorCategory::Lfo, 0.025f, 2},
        {7, ModulatorCategory::Envelope, 0.2f, 1},     {8, ModulatorCategory::Envelope, 0.2f, 1},
        {9, ModulatorCategory::Envelope, 0.2f, 1},     {10, ModulatorCategory::Step, 0.015f, 2},
        {11, ModulatorCategory::Follower, 0.05f, 0},   {12, ModulatorCategory::Glide, 0.05f, 0},
        {13, ModulatorCategory::Controller, 0.05f, 0},
    };
    for (const Case& c : cases) {
        // A fresh holder for each kind: it starts empty, so recreated must come back true, and no
        // pass depends on the object of the pass before.
        modtest::Holder holder;
        bool recreated = false;
        ASSERT_TRUE(createModulator(holder, c.kind, 48000.0f, recreated)) << c.kind;
        EXPECT_TRUE(recreated);
        EXPECT_EQ(holder.kind(), c.kind);
        Modulator* m = holder.object();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->kind(), static_cast<ModulatorKind>(c.kind));
        EXPECT_EQ(m->category(), c.category);
        EXPECT_EQ(m->smoothing(), c.smoothing) << c.kind;
        EXPECT_EQ(static_cast<int>(m->polarity()), c.polarity) << c.kind;
        EXPECT_EQ(m->sampleRate(), 48000.0f);
        // An object built by the factory is its own owner; a voice copy reports the object it was
        // cloned from instead.
        EXPECT_EQ(m->owner(), m);
        EXPECT_EQ(m->bufferMode(), BufferMode::Direct);
        // Voice copies are constructed in slots of a fixed size, so a kind that outgrows
        // kModulatorSlotSize has to fail here before cloneInto writes past a slot.
        EXPECT_LE(modulatorSize(c.kind), kModulatorSlotSize);
    }
    modtest::Built rect(3);
    EXPECT_EQ(rect->hasPulseWidth(), true);
}

TEST(ModulatorFactoryTest, KeepsOrReplacesByKind)
{
    modtest::Holder holder;
    bool recreated = true;
    ASSERT_TRUE(createModulator(holder, 5, 44100.0f, recreated));
    auto* sine = static_cast<SineLfo*>(holder.object());
    sine->setFrequency(3.0f);
    // Rendering 64 frames moves the oscillator on from its reset state, so a rebuilt or reset
    // object would show up as a different s below.
    sine->reset();
    float out[64];
    sine->renderBipolar({out, 64, 1, WriteMode::Set});
    double running = sine->s;

    // The same kind keeps the object with its settings and running state.
    ASSERT_TRUE(createModulator(holder, 5, 44100.0f, recreated));
    EXPECT_FALSE(recreated);
    EXPECT_EQ(holder.object(), sine);
    EXPECT_EQ(sine->s, running);

    // Another kind replaces it.
    ASSERT_TRUE(createModulator(holder, 4, 44100.0f, recreated));
    EXPECT_TRUE(recreated);
    EXPECT_EQ(holder.kind(), 4);
    EXPECT_EQ(holder.object()->kind(), ModulatorKind::SawtoothLfo);

    // Kind 0 empties the holder; again on an empty holder changes nothing.
    ASSERT_TRUE(createModulator(holder, 0, 44100.0f, recreated));
    EXPECT_TRUE(recreated);
    EXPECT_FALSE(holder.holdsObject());
    ASSERT_TRUE(createModulator(holder, 0, 44100.0f, recreated));
    EXPECT_FALSE(recreated);
}

TEST(ModulatorFactoryTest, UnknownKindsAndFailedAllocationLeaveAnEmptyHolder)
{
    // Starts with a valid kind so that the unknown one has something to lose: 14 is one past the
    // highest kind, the call returns false, yet recreated is true because the old envelope is
    // gone.
    modtest::Holder holder;
    bool recreated = false;
    ASSERT_TRUE(createModulator(holder, 7, 44100.0f, recreated));
    EXPECT_FALSE(createModulator(holder, 14, 44100.0f, recreated));
    EXPECT_TRUE(recreated);
    EXPECT_EQ(holder.kind(), 0);
    EXPECT_FALSE(holder.holdsObject());
    EXPECT_FALSE(createModulator(holder, -3, 44100.0f, recreated));

    // Zero makes the very next allocation fail, and -1 lifts the limit again. The check between
    // them is an EXPECT on purpose: an ASSERT would leave the function on failure with the limit
    // still set, and the fake memory is shared with the other tests.
    modtest::sampleMemory().failAllocationsAfter = 0;
    EXPECT_FALSE(createModulator(holder, 6, 44100.0f, recreated));
    modtest::sampleMemory().failAllocationsAfter = -1;
    EXPECT_EQ(holder.kind(), 0); // never a kind without its object
    EXPECT_FALSE(holder.holdsObject());
    ASSERT_TRUE(createModulator(holder, 6, 44100.0f, recreated));
    EXPECT_TRUE(recreated);
}

// A voice copy is copy-constructed into the voice's slot: it follows its
// owner, borrows the owner's shared buffer and never frees it.
TEST(ModulatorFactoryTest, VoiceCopiesBorrowTheOwnersBuffer)
{
    modtest::Holder holder;
    bool recreated;
    createModulator(holder, 6, 44100.0f, recreated);
    Modulator* owner = holder.object();
    ASSERT_EQ(owner->ensureBuffer(), BufferResult::Allocated);
    EXPECT_EQ(owner->ensureBuffer(), BufferResult::AlreadyAllocated);
    alignas(64) unsigned char slot[4096];
    // Must hold before cloneInto, which constructs into these raw bytes; the test stops here
    // rather than overrun the array.
    ASSERT_LE(kModulatorSlotSize, sizeof slot);
    Modulator* copy = owner->cloneInto(slot);
    EXPECT_EQ(copy->owner(), owner);
    EXPECT_EQ(copy->sharedBuffer(), owner->sharedBuffer());
    // The copy lives in a plain byte array, so nothing destroys it automatically. Ending it by
    // hand while the owner is alive shows that its destructor leaves the borrowed buffer alone.
    copy->~Modulator();
    EXPECT_TRUE(owner->hasSharedBuffer());
    owner->sharedBuffer()[511] = 1.0f; // still owned, still writable under ASan
}

// setSampleRateValue changes the rate alone, while setSampleRate also clears the share count. The
// count is set to 3 first because a count of zero could not show the difference.
TEST(ModulatorFactoryTest, SampleRateSettersDifferInWhatTheyReset)
{
    modtest::Holder holder;
    bool recreated;
    createModulator(holder, 7, 44100.0f, recreated);
    Modulator* m = holder.object();
    m->setShareCount(3);
    m->setSampleRateValue(48000.0f);
    EXPECT_EQ(m->shareCount(), 3);
    EXPECT_EQ(m->sampleRate(), 48000.0f);
    m->setSampleRate(96000.0f);
    EXPECT_EQ(m->shareCount(), 0);
    EXPECT_EQ(m->sampleRate(), 96000.0f);
}

namespace {

// Two voices sharing one free-running group triangle in a block.
struct SharedFixture {
    // The holder is declared first and so destroyed last; the owner outlives both copies, which
    // point back to it.
    modtest::Holder holder;
    TriangleLfo* owner;
    alignas(64) unsigned char slotA[4096];
    alignas(64) unsigned char slotB[4096];
    TriangleLfo* a;
    TriangleLfo* b;

    SharedFixture()
    {
        // The order matters: voices are copy-constructed, so frequency, amount, reset state,
        // buffer and mode have to be in place on the owner before cloneInto. A setting changed on
        // the owner afterwards is not covered by this setup.
        bool recreated;
        createModulator(holder, 6, 44100.0f, recreated);
        owner = static_cast<TriangleLfo*>(holder.object());
        owner->setFrequency(5.0f);
        owner->setAmount(1.0f, false);
        owner->reset();
        owner->ensureBuffer();
        owner->setBufferMode(BufferMode::Shared);
        a = static_cast<TriangleLfo*>(owner->cloneInto(slotA));
        b = static_cast<TriangleLfo*>(owner->cloneInto(slotB));
    }
    // Runs before the members are destroyed, so both copies end while the holder still keeps their
    // owner. The slots are raw bytes and need these explicit destructor calls.
    ~SharedFixture()
    {
        a->~TriangleLfo();
        b->~TriangleLfo();
    }
    // Starts a new block for both voices; the tests call it before the first beginSubBlock, so
    // that no recording from earlier counts as current.
    void blockStart()
    {
        a->resetSharedState();
        b->resetSharedState();
    }
};

} // namespace

TEST(ModulatorProtocolTest, SharedModeRecordsOnceAndReplaysShifted)
{
    SharedFixture f;
    f.blockStart();
    // The second voice starts 100 frames into the block, so 512 - 100 = 412 frames are left for
    // it.
    std::vector<float> first(512), second(412);
    f.a->beginSubBlock({0});
    f.a->renderBipolar({first.data(), 512, 1, WriteMode::Set});
    EXPECT_EQ(f.owner->smoothedValue(), f.a->smoothedValue()); // handed back
    float stateAfterA = f.a->smoothedValue();
    f.b->beginSubBlock({100});
    EXPECT_EQ(f.b->smoothedValue(), stateAfterA); // took the owner's state
    f.b->renderBipolar({second.data(), 412, 1, WriteMode::Set});
    // The replay is shifted by the start offset: second[0] has to equal first[100], and
    // second[411] the last recorded frame, first[511].
    for (int i = 0; i < 412; ++i)
        ASSERT_EQ(second[i], first[i + 100]) << i;
    EXPECT_EQ(f.b->smoothedValue(), stateAfterA); // replayed, did not run on
}

// A voice that starts earlier in the block than the recording one must not
// read before the recorded window: it computes for itself.
TEST(ModulatorProtocolTest, SharedReplayNeverReadsOutsideTheRecording)
{
    SharedFixture f;
    f.blockStart();
    std::vector<float> first(412), second(512);
    // The recording covers frames 100 to 511 of the block. The other voice asks for 0 to 511, and
    // frames 0 to 99 were never recorded, so replayed() has to be false.
    f.a->beginSubBlock({100});
    f.a->renderBipolar({first.data(), 412, 1, WriteMode::Set});
    f.b->beginSubBlock({0});
    f.b->renderBipolar({second.data(), 512, 1, WriteMode::Set});
    EXPECT_TRUE(modtest::allFinite(second));
    EXPECT_FALSE(f.b->replayed());
}

TEST(ModulatorProtocolTest, ReplayModeComputesOncePerSubBlock)
{
    modtest::Holder holder;
    bool recreated;
    createModulator(holder, 5, 44100.0f, recreated);
    auto* lfo = static_cast<SineLfo*>(holder.object());
    lfo->setFrequency(4.0f);
    lfo->setAmount(1.0f, false);
    lfo->reset();
    lfo->setBufferMode(BufferMode::Replay);
    std::vector<float> record(512), a(512), b(512);
    for (int block = 0; block < 3; ++block) {
        // The record buffer is passed as a pointer, so it has to stay alive through both renders.
        // Opening the sub-block again in the next pass makes the first render compute anew.
        lfo->beginSubBlock({0, record.data()});
        lfo->renderBipolar({a.data(), 512, 1, WriteMode::Set});
        // Taken between the two renders: the second one must give the same samples without moving
        // s any further.
        double state = lfo->s;
        lfo->renderBipolar({b.data(), 512, 1, WriteMode::Set});
        EXPECT_EQ(lfo->s, state);
        EXPECT_EQ(a, b);
    }
}

// Two multi-route modulators of one voice each keep their own recording, so a
// later route never replays another modulator's signal.
TEST(ModulatorProtocolTest, EachModulatorReplaysItsOwnRecording)
{
    modtest::Holder h1, h2;
    bool recreated;
    createModulator(h1, 5, 44100.0f, recreated);
    createModulator(h2, 4, 44100.0f, recreated);
    Modulator* first = h1.object();
    Modulator* second = h2.object();
    static_cast<Lfo*>(first)->setFrequency(3.0f);
    static_cast<Lfo*>(second)->setFrequency(7.0f);
    for (Modulator* m : {first, second}) {
        m->setAmount(1.0f, false);
        m->reset();
        m->setBufferMode(BufferMode::Replay);
    }
    std::vector<float> recordFirst(512), recordSecond(512);
    first->beginSubBlock({0, recordFirst.data()});
    second->beginSubBlock({0, recordSecond.data()});
    std::vector<float> p1(256), p2(256), v1(256), v2(256);
    // The renders are interleaved on purpose. With one recording between them, the second
    // modulator would overwrite the first one's signal before v1 is read; the different waves and
    // frequencies make such a mix-up visible.
    first->renderPitchRatio({p1.data(), 256, 1, WriteMode::Set});
    second->renderPitchRatio({p2.data(), 256, 1, WriteMode::Set});
    first->renderPitchRatio({v1.data(), 256, 1, WriteMode::Set});
    second->renderPitchRatio({v2.data(), 256, 1, WriteMode::Set});
    EXPECT_EQ(p1, v1);
    EXPECT_EQ(p2, v2);
}

// A modulator that feeds another one's input is rendered once per route of
// its target; given a record buffer, the repeats replay instead of running on.
TEST(ModulatorProtocolTest, RepeatedInputRendersDoNotRunAhead)
{
    modtest::Holder holder, reference;
    bool recreated;
    createModulator(holder, 6, 44100.0f, recreated);
    createModulator(reference, 6, 44100.0f, recreated);
    for (modtest::Holder* h : {&holder, &reference}) {
        auto* tri = static_cast<TriangleLfo*>(h->object());
        tri->setFrequency(2.0f);
        tri->setAmount(1.0f, false);
        tri->reset();
    }
    auto* source = static_cast<TriangleLfo*>(holder.object());
    auto* once = static_cast<TriangleLfo*>(reference.object());
    std::vector<float> record(512);
    // One value per 32 frames: 512 / 32 = 16 values fill this array. Both modulators write into
    // it, since only their state is compared in the end.
    float values[16];
    for (int block = 0; block < 10; ++block) {
        // Without replay the three routes would advance the source by 3 * 512 = 1536 frames per
        // block, or 15360 after ten blocks, against 5120 for the reference that renders once.
        source->beginSubBlock({0, record.data()});
        for (int route = 0; route < 3; ++route)
            source->renderUnipolar({values, 512, 32, WriteMode::Set});
        once->renderUnipolar({values, 512, 32, WriteMode::Set});
    }
    EXPECT_EQ(source->phaseCounter(), once->phaseCounter());
    EXPECT_EQ(source->level(), once->level());
}
