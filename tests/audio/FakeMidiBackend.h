/*
 * Test double for the MIDI backend interface: port lists and the refusal switch are plain fields a
 * test can set, and the calls made through the interface are logged in order for it to check
 * afterwards.
 */
#pragma once

#include "audio/WinMidiDevice.h"

#include <string>
#include <utility>
#include <vector>

// A MIDI system with two inputs and three outputs that remembers what the
// device connects and sends.
struct FakeBackend : audio::MidiBackend {
    std::vector<std::string> ins = {"Keyboard:out", "Pads:out"};
    std::vector<std::string> outs = {"Synth:in", "Drums:in", "Lights:in"};
    // Index and on/off flag of each call in call order, so disconnects and repeats are kept too.
    std::vector<std::pair<size_t, bool>> inputConnects, outputConnects;
    std::vector<std::vector<uint8_t>> sent;
    bool refuseInputs = false;
    bool started = false;

    // The receive callback is dropped, so this backend never delivers input; the assignment also
    // yields the returned true.
    bool start(Receive) override { return started = true; }
    void stop() override { started = false; }
    std::vector<std::string> inputNames() const override { return ins; }
    std::vector<std::string> outputNames() const override { return outs; }
    bool connectInput(size_t index, bool on) override
    {
        // Logged before the refusal is decided, so refused attempts show up as well.
        inputConnects.push_back({index, on});
        return !refuseInputs;
    }
    bool connectOutput(size_t index, bool on) override
    {
        outputConnects.push_back({index, on});
        return true;
    }
    bool send(size_t output, const uint8_t* bytes, size_t count) override
    {
        std::vector<uint8_t> m(bytes, bytes + count);
        // The output index goes in as a last byte: 90 3C 40 sent to output 2 is kept as 90 3C 40
        // 02.
        m.push_back(uint8_t(output));
        sent.push_back(m);
        return true;
    }
};
