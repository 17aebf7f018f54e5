#pragma once

#include "Engine/Model/Zone.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Samples/Sample.h"
#include "gp/LocationPath.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Gives each zone a sample by file name; names not listed answer `missing`.
// Keeps the locations it was asked for, and those it was told to expect
// before the first of them.
class FakeLoader : public ZoneSampleLoader {
public:
    void expectSamples(const std::vector<LocationPath>& named) override
    {
        for (const LocationPath& location : named)
            expected.push_back(location.toText(kStyleSlash).c_str());
    }
    int loadZoneSample(Zone& zone, const LocationPath& location) override
    {
        if (locations.empty())
            expectedBeforeLoads = expected;
        locations.push_back(location.toText(kStyleSlash).c_str());
        const std::string name = location.fileName().toText(kStyleSlash).c_str();
        auto it = samples.find(name);
        if (it == samples.end())
            return missing;
        zone.sample = it->second.get();
        return 0;
    }
    void add(const std::string& name, int32_t frames)
    {
        auto s = std::make_unique<Sample>();
        s->frameCount = frames;
        s->sampleRate = 44100;
        samples[name] = std::move(s);
    }

    std::map<std::string, std::unique_ptr<Sample>> samples;
    std::vector<std::string> locations;
    std::vector<std::string> expected;
    std::vector<std::string> expectedBeforeLoads;
    int missing = 2;
};
