#pragma once

#include "EngineClient/PlugInBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

class AutomationEntry;
class BinaryStream;
class EngineEditor;
class EngineHost;

// The engine as a plug-in host would see it: its abilities, numbered output
// pins, the multi's name as the program name, the host parameters the user
// assigned in the automation (their targets' names and values) and the
// whole multi as the state chunk: a 5-byte header, the main panel's own
// state when a panel is attached, then the engine's multi chunk.
//
// Threads: the user-interface thread, except setParameter, which moves the
// assigned targets and belongs to the audio thread between blocks (where a
// plug-in host calls it).
class EnginePlugIn : public PlugInBase {
public:
    // What the main panel keeps of its own in the state.
    class PanelState {
    public:
        virtual ~PanelState() = default;
        virtual int32_t stateSize() = 0;
        virtual bool writeState(BinaryStream& stream) = 0;
        virtual bool readState(BinaryStream& stream) = 0;
        // After a state was read: the first slot is shown and the forms reload.
        virtual void stateRestored() = 0;
    };

    // The engine of host, which outlives the facade.
    explicit EnginePlugIn(EngineHost& host, PanelState* panel = nullptr);
    // A plug-in host's idle call, on its user-interface thread: the engine
    // host's upkeep, as the program's timer runs it (the rebuilds that the
    // host's parameters and tempo asked for in the blocks).
    void idle();

    int32_t canDo(const char* text) const override;
    // Pairs of stereo pins ("ZVL Gustwhirler 1/2" or, when that does not
    // fit, "GWHRL 1/2"), then mono ones.
    void getOutputPinProperties(int32_t index, PinProperties& pin) const override;
    void setStereoOutputs(int32_t pairs) { mStereoOutputs = pairs; }
    std::string getProgramName(int32_t maxLength) const override;
    void setProgramName(const std::string& name) override;

    float getParameter(int32_t index, int32_t b) const override;
    void setParameter(int32_t index, float value, int32_t b, int32_t a) override;
    std::string getParameterName(int32_t index, int32_t maxLength) const override;
    std::string getParameterText(int32_t index, int32_t b) const override;

    // 0 and false while a patch loads.
    int32_t getStateSize() override;
    bool writeState(MemoryBinaryStream& stream) override;
    // A state without the header is read whole as a multi chunk; a header
    // with 2s means the rest is in the other byte order. True when the multi
    // was loaded.
    bool readState(MemoryBinaryStream& stream) override;

    static constexpr uint8_t kStateHeader[5] = {0x3A, 0x01, 0x01, 0x00, 0x00};
    static constexpr uint8_t kSwappedStateHeader[5] = {0x3A, 0x02, 0x02, 0x00, 0x00};
    // Byte orders of a state's panel part.
    static constexpr int kStoredOrder = 1;
    static constexpr int kSwappedOrder = 2;

private:
    // The automation entry the user assigned to host parameter index, in
    // any slot; null when none.
    AutomationEntry* hostEntry(int32_t index) const;
    bool loading() const;

    EngineHost& mHost;
    EngineEditor& mEditor;
    PanelState* mPanel;
    int32_t mStereoOutputs;
    // The last value the host gave each parameter.
    std::array<std::atomic<float>, kParameterCount> mHostValues{};
};
