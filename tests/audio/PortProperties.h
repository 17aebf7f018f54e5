#pragma once

#include "audio/AudioPort.h"

#include <gtest/gtest.h>

// Property reads and writes the port tests share.
inline int32_t setScalar(audio::AudioPort& port, const char* name, uint32_t value)
{
    uint8_t v[4];
    audio::putU32(v, value);
    return port.setProperty(name, v, 4);
}

inline uint32_t getScalarValue(audio::AudioPort& port, const char* name)
{
    uint8_t v[4] = {};
    uint32_t size = 4;
    EXPECT_EQ(port.getProperty(name, v, &size), audio::AudioOk) << name;
    return audio::getU32(v);
}

// Sets one record of a port list ("EnableAudioPort", "ActiveAudioPort",
// "PortDescription").
inline int32_t setRecord(audio::AudioPort& port, const char* property, bool input, uint32_t index, bool active,
                         bool enabled)
{
    uint8_t value[audio::kAudioPortRecordBytes] = {};
    audio::putU32(value, 1);
    audio::PortDescriptionRecord r;
    r.index = index;
    r.direction = input ? 0 : 1;
    r.active = active;
    r.enabled = enabled;
    r.write(value + 4);
    return port.setProperty(property, value, sizeof value);
}

// A single-record "PortDescription" get, answering the record's flags
// (active, enabled) through the result.
inline int32_t queryRecord(audio::AudioPort& port, bool input, uint32_t index, uint8_t* active, uint8_t* enabled)
{
    uint8_t value[audio::kAudioPortRecordBytes] = {};
    audio::putU32(value, 1);
    audio::PortDescriptionRecord r;
    r.index = index;
    r.direction = input ? 0 : 1;
    r.write(value + 4);
    uint32_t size = sizeof value;
    int32_t result = port.getProperty("PortDescription", value, &size);
    *active = value[4 + 5];
    *enabled = value[4 + 6];
    return result;
}
