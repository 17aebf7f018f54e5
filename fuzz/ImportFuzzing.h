#pragma once

#include "Engine/Model/Zone.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Samples/Sample.h"
#include "gp/LocationPath.h"

// For the importer harnesses: every sample "loads" as one of a fixed length.
class FixedSampleLoader : public ZoneSampleLoader {
public:
    FixedSampleLoader() { mSample.frameCount = 1000; }
    int loadZoneSample(Zone& zone, const LocationPath&) override
    {
        zone.sample = &mSample;
        return 0;
    }

private:
    Sample mSample;
};
