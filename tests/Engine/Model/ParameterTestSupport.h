/*
 * Gives parameter tests a recording engine and two helpers for looking at raw record bytes. The
 * code under test works on a real Instrument but reaches the engine through ModelServices, where
 * the fake turns each refresh into a line of text in calls, in the order made. MIDI and host
 * events go to lists of their own with their values. The plain data members set what the fake
 * answers, so a test changes them before the call it checks.
 */
#pragma once

#include "Engine/Model/Instrument.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Model/ParameterTable.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// An engine stand-in for the parameter setter and the automation entries:
// one instrument in slot 0, and a record of every refresh asked for.
class FakeModelServices : public ModelServices {
public:
    FakeModelServices() : instrumentSlot0(std::make_unique<Instrument>()) {}

    // Slots other than 0 are empty and give null.
    Instrument* instrument(int slot) override { return slot == 0 ? instrumentSlot0.get() : nullptr; }
    float songTempo() const override { return tempo; }
    float sampleRate() const override { return rate; }

    void markSlotDirty(int slot) override { log("dirty", slot); }
    void markVoicesForRefresh(int slot, int group) override { log("voices", slot, group); }
    void refreshVoiceMix(int slot, int group) override { log("mix", slot, group); }
    bool suspend() override
    {
        // Logged before the answer, so a refused attempt shows up in calls as well.
        log("suspend");
        return !refuseEditLock;
    }
    void resume() override { log("resume"); }
    // Logged as "<parts> 0 <group index>", the parts named as below.
    void rebuildGroup(Group& group, GroupParts parts) override
    {
        // Parts are compared as a whole, so a combination that equals none of the four is logged
        // as group.
        const char* what = parts == kGroupFilter           ? "filter"
                           : parts == kGroupPlaybackEngine ? "engine"
                           : parts == kGroupInserts        ? "inserts"
                           : parts == kGroupModulators     ? "modulators"
                                                           : "group";
        log(what, 0, instrumentSlot0->indexOfGroup(&group));
    }
    void copySendLevelsToVoices(int slot, int group) override { log("sendlevels", slot, group); }
    void updateInstrumentInsertEffects(int slot) override { log("instinserts", slot); }
    unsigned updateSendEffects(int slot) override
    {
        log("sends", slot);
        return sendsOff;
    }
    void updateTempoSyncFlag() override { log("tempo"); }
    bool analyzeGroupSamples(int slot, int group, int count, int index) override
    {
        // log takes three numbers at most, so count and index share one: count 3 with index 1
        // becomes 301.
        log("analyse", slot, group, count * 100 + index);
        // The default of -1 matches no index from 0 up, so analysis runs through unless a test
        // picks an index to cancel at.
        return index != cancelAnalysisAt;
    }
    void reloadSamples(int slot, int group, bool quiet) override { log("reload", slot, group, quiet); }
    void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2) override
    {
        midi.push_back({status, data1, data2});
    }
    void hostAutomate(int index, float value) override { host.push_back({index, value}); }

    // Groups 0..n-1, all selected for editing.
    void addGroups(int n)
    {
        for (int i = 0; i < n; ++i)
            instrumentSlot0->addGroup(-1, 44100.0f, 120.0f);
    }
    // The group must exist: the pointer is used without a check.
    Group& group(int g) { return *instrumentSlot0->group(g); }
    bool called(const std::string& what) const
    {
        // The whole line has to match: "voices 0" does not find "voices 0 2".
        for (const std::string& c : calls)
            if (c == what)
                return true;
        return false;
    }

    struct Midi {
        uint8_t status, data1, data2;
    };
    struct Host {
        int index;
        float value;
    };

    std::unique_ptr<Instrument> instrumentSlot0;
    std::vector<std::string> calls;
    std::vector<Midi> midi;
    std::vector<Host> host;
    float tempo = 120.0f;
    float rate = 44100.0f;
    unsigned sendsOff = 0;
    int cancelAnalysisAt = -1;
    // The edit lock times out: suspend answers that the caller holds none.
    bool refuseEditLock = false;

private:
    // -99 marks an argument that was not given and is left out of the line, while -1 is still
    // written.
    void log(const char* what, int a = -99, int b = -99, int c = -99)
    {
        std::string s = what;
        for (int v : {a, b, c}) {
            if (v != -99)
                s += " " + std::to_string(v);
        }
        calls.push_back(s);
    }
};

// A record's bytes, to see what a call changed.
inline std::vector<unsigned char> bytesOf(const void* object, size_t size)
{
    // Any object may be read as unsigned char. The result is a copy, so it keeps the old bytes
    // when the record changes later.
    const auto* p = static_cast<const unsigned char*>(object);
    return std::vector<unsigned char>(p, p + size);
}

// The bytes of a field of that kind.
inline size_t parameterFieldSize(ParameterKind kind)
{
    switch (kind) {
    case ParameterKind::Float:
    case ParameterKind::Int:
    case ParameterKind::FloatToInt:
        return 4;
    case ParameterKind::Int16:
        return 2;
    case ParameterKind::None:
        return 0;
    // The remaining kinds take one byte; a new wider kind needs a case above or its size comes out
    // as 1.
    default:
        return 1;
    }
}
