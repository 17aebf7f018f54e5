/*
 * Gives the default answers of the plug-in surface and the helpers its facades share for cutting
 * text, labelling pins and matching ability names. Text and parsing go through the virtual
 * getParameter and getParameterInfo, so overriding those changes them too. Two tables, built
 * together by refreshParameterMap, translate host indices: mapParameter reads one way,
 * hostParameterIndex the other, and with mapping off both pass the index through.
 */
#include "EngineClient/PlugInBase.h"

#include <locale>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

std::string formatted(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

std::string PlugInBase::fitted(const std::string& text, int32_t maxLength)
{
    // This also keeps a zero or negative length from becoming a huge size_t below. With maxLength
    // 6, "Delay Time" becomes "Delay".
    if (maxLength <= 1)
        return std::string();
    return text.substr(0, size_t(maxLength - 1));
}

void PlugInBase::labelPin(PinProperties& pin, const std::string& longLabel, const std::string& shortLabel,
                          int32_t flags)
{
    // Strictly less, which leaves room for a closing zero: a label of 19 characters needs a
    // maxLength of 20. The short label is used as it stands, without a cut.
    pin.label = int32_t(longLabel.size()) < pin.maxLength ? longLabel : shortLabel;
    pin.flags = flags;
}

int32_t PlugInBase::answerFrom(const char* text, std::initializer_list<const char*> can,
                               std::initializer_list<const char*> cannot)
{
    if (!text)
        return 0;
    for (const char* c : can)
        if (std::strcmp(text, c) == 0)
            return 1;
    for (const char* c : cannot)
        if (std::strcmp(text, c) == 0)
            return -1;
    return 0;
}

int32_t PlugInBase::canDo(const char* text) const
{
    return answerFrom(text,
                      {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents",
                       "receiveVstMidiEvent", "receiveVstTimeInfo", "conformsToWindowRules"},
                      {"offline", "noRealTime"});
}

void PlugInBase::getInputPinProperties(int32_t, PinProperties& pin) const
{
    // The + 1 offsets the character fitted holds back, so the name may fill all maxLength
    // characters.
    pin.label = fitted(kProductName, pin.maxLength + 1);
    pin.flags = PinProperties::Active | PinProperties::Stereo;
}

void PlugInBase::getOutputPinProperties(int32_t index, PinProperties& pin) const
{
    getInputPinProperties(index, pin);
}

std::string PlugInBase::groupName(int32_t index) const
{
    char text[32];
    std::snprintf(text, sizeof text, "MIDI-Chan. %2d", int(index));
    return text;
}

int32_t PlugInBase::parameterCount(int32_t group) const
{
    return group == 0 ? kParameterCount : 0;
}

void PlugInBase::getParameterInfo(int32_t index, PlugInParameterInfo& info) const
{
    // maxNameLength is the caller's input, so it is saved across the reset that gives the other
    // fields their defaults, among them the range 0 to 1.
    const int32_t maxName = info.maxNameLength;
    info = PlugInParameterInfo{};
    info.maxNameLength = maxName;
    info.name = getParameterName(index, maxName);
    info.index = index;
    info.indexAgain = index;
}

bool PlugInBase::applyParameterChange(int32_t a, int32_t b, int32_t index, float value)
{
    setParameter(index, value, b, a);
    return true;
}

std::string PlugInBase::getParameterText(int32_t index, int32_t b) const
{
    return formatted("%1.3f", double(getParameter(index, b)));
}

std::string PlugInBase::formatParameterValue(int32_t index, float value) const
{
    PlugInParameterInfo info;
    getParameterInfo(index, info);
    // Maps 0..1 linearly onto the range: 0.5 on a range of 20 to 120 gives "70.000".
    return formatted("%1.3f", double(info.minimum + (info.maximum - info.minimum) * value));
}

bool PlugInBase::parseParameterValue(int32_t index, const std::string& text, float& value) const
{
    // The number as a program writes it, whatever the user's locale.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    float read = 0.0f;
    if (!(in >> read))
        return false;
    PlugInParameterInfo info;
    getParameterInfo(index, info);
    // An empty or reversed range is refused too, which also avoids dividing by zero.
    if (!(info.maximum > info.minimum))
        return false;
    // The inverse of formatParameterValue: "70" on 20 to 120 gives 0.5. Nothing is clamped, so a
    // number outside the range gives a value outside 0..1.
    value = (read - info.minimum) * (1.0f / (info.maximum - info.minimum));
    return true;
}

int32_t PlugInBase::getStateSize()
{
    return -1;
}

bool PlugInBase::writeState(MemoryBinaryStream&)
{
    return false;
}

bool PlugInBase::readState(MemoryBinaryStream&)
{
    return false;
}

bool PlugInBase::refreshParameterMap()
{
    if (!mMappingEnabled)
        return true;
    mValueLists.clear();
    mParameterMap.clear();
    const int32_t groups = groupCount();
    int32_t parameters = 0;
    // Starts at -1 so that an override may also count parameters that belong to no group; the base
    // answers 0 there.
    for (int32_t g = -1; g < groups; ++g)
        parameters += parameterCount(g);
    mValueLists.resize(size_t(parameters));
    for (int32_t p = 0; p < parameters; ++p) {
        PlugInParameterInfo info;
        getParameterInfo(p, info);
        // Host indices are handed out in sequence. With two groups, parameter 0 per group and
        // parameter 1 single, the map holds 0, 1, 2: host index 2 decodes to parameter 2 / 2 = 1,
        // group 2 % 2 = 0.
        const int32_t entries = info.channelMode == -1 ? groups : 1;
        for (int32_t g = 0; g < entries; ++g) {
            mValueLists[size_t(p)][g] = int32_t(mParameterMap.size());
            mParameterMap.push_back(p * groups + g);
        }
    }
    return true;
}

void PlugInBase::mapParameter(int32_t hostIndex, int32_t& parameter, int32_t& group)
{
    parameter = hostIndex;
    group = 0;
    if (!mMappingEnabled)
        return;
    // Built on first use and then kept, so a change in the group count or in a channelMode needs a
    // call to refreshParameterMap.
    if (mParameterMap.empty())
        refreshParameterMap();
    const int32_t groups = groupCount();
    // An index outside the map answers parameter 0 of group 0; the test on groups keeps the
    // division below from dividing by zero.
    if (hostIndex < 0 || size_t(hostIndex) >= mParameterMap.size() || groups <= 0) {
        parameter = 0;
        return;
    }
    parameter = mParameterMap[size_t(hostIndex)] / groups;
    group = mParameterMap[size_t(hostIndex)] % groups;
}

int32_t PlugInBase::hostParameterIndex(int32_t parameter, int32_t key)
{
    if (!mMappingEnabled)
        return parameter;
    if (mParameterMap.empty())
        refreshParameterMap();
    if (parameter < 0 || size_t(parameter) >= mValueLists.size())
        return -1;
    // The key is the group number; for a parameter with a single entry only key 0 is found.
    // Looking up with find, not [], keeps unknown keys from being added.
    const auto& list = mValueLists[size_t(parameter)];
    auto it = list.find(key);
    return it == list.end() ? -1 : it->second;
}
