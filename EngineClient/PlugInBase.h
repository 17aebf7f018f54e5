#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

class MemoryBinaryStream;

// How a plug-in host sees one of the instrument's pins.
struct PinProperties {
    enum Flags : int32_t { Active = 1, Stereo = 2 };
    int32_t maxLength = 0; // given by the caller
    std::string label;
    int32_t flags = 0;
};

// How a plug-in host sees one automatable parameter; values are normalised.
struct PlugInParameterInfo {
    int32_t maxNameLength = 0; // given by the caller
    std::string name;
    std::string unit;
    int32_t reserved1 = 1;
    int32_t channelMode = 0; // -1: one host parameter per group
    int32_t firstGroup = 0;
    int32_t index = 0;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.5f;
    int32_t reserved2[4] = {};
    int32_t reserved3 = -1;
    int32_t indexAgain = 0;
};

// The instrument as a plug-in host would see it: what it can do, how its
// pins are named, its automatable parameters (names, values as text and
// back), its program name and its whole state as one chunk. The base gives
// the defaults; the engine's facade (EnginePlugIn) fills in what depends on
// the engine. No plug-in host drives this edition; the surface is kept so
// that one could.
class PlugInBase {
public:
    static constexpr int32_t kParameterCount = 128;
    static constexpr int32_t kProgramCount = 1;
    static constexpr int32_t kGroupCount = 1;
    static constexpr const char* kProductName = "ZVL Gustwhirler";
    static constexpr const char* kShortName = "GWHRL";

    PlugInBase() = default;
    virtual ~PlugInBase() = default;
    PlugInBase(const PlugInBase&) = delete;
    PlugInBase& operator=(const PlugInBase&) = delete;

    // 1 can, -1 cannot, 0 does not know (exact, case-sensitive names).
    virtual int32_t canDo(const char* text) const;
    virtual void getInputPinProperties(int32_t index, PinProperties& pin) const;
    virtual void getOutputPinProperties(int32_t index, PinProperties& pin) const;
    virtual int32_t groupCount() const { return kGroupCount; }
    virtual std::string groupName(int32_t index) const;
    virtual int32_t programCount() const { return kProgramCount; }
    // At most maxLength - 1 characters.
    virtual std::string getProgramName(int32_t maxLength) const = 0;
    virtual void setProgramName(const std::string& name) = 0;

    // Parameters of group 0; none for any other group.
    virtual int32_t parameterCount(int32_t group) const;
    virtual void getParameterInfo(int32_t index, PlugInParameterInfo& info) const;
    // setParameter (index, value, b, a); true.
    virtual bool applyParameterChange(int32_t a, int32_t b, int32_t index, float value);
    virtual std::string getParameterText(int32_t index, int32_t b) const;
    // "%1.3f" of the value on the parameter's range.
    virtual std::string formatParameterValue(int32_t index, float value) const;
    // The text's number brought onto 0..1 by the parameter's range; false
    // (value untouched) when the text holds no number.
    virtual bool parseParameterValue(int32_t index, const std::string& text, float& value) const;
    virtual float getParameter(int32_t index, int32_t b) const = 0;
    virtual void setParameter(int32_t index, float value, int32_t b, int32_t a) = 0;
    // At most maxLength - 1 characters.
    virtual std::string getParameterName(int32_t index, int32_t maxLength) const = 0;

    // The whole state: -1 and false here, the engine's chunk in the facade.
    virtual int32_t getStateSize();
    virtual bool writeState(MemoryBinaryStream& stream);
    virtual bool readState(MemoryBinaryStream& stream);

    // Host parameter indices against (parameter, group) pairs; only with
    // mapping on (nothing in this edition turns it on).
    virtual bool refreshParameterMap();
    void mapParameter(int32_t hostIndex, int32_t& parameter, int32_t& group);
    int32_t hostParameterIndex(int32_t parameter, int32_t key);
    void setMappingEnabled(bool on) { mMappingEnabled = on; }

protected:
    // 1 when text is among can, -1 when among cannot, else 0.
    static int32_t answerFrom(const char* text, std::initializer_list<const char*> can,
                              std::initializer_list<const char*> cannot);
    // text cut to maxLength - 1 characters (none for maxLength 1 or less).
    static std::string fitted(const std::string& text, int32_t maxLength);
    // The label of a pin: the long form when it fits, else the short one.
    static void labelPin(PinProperties& pin, const std::string& longLabel, const std::string& shortLabel,
                         int32_t flags);

private:
    // Per parameter: host index by value key.
    std::vector<std::map<int32_t, int32_t>> mValueLists;
    // Host index: parameter × group count + group.
    std::vector<int32_t> mParameterMap;
    bool mMappingEnabled = false;
};
