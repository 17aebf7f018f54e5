#pragma once

#include <cstdint>
#include <vector>

class Sample;

// A high-pass filter for the envelope, run over blocks of the material. The
// layer that owns the group filters supplies it; the samples layer sits
// below them.
class EnvelopeFilter {
public:
    virtual ~EnvelopeFilter() = default;
    // Fresh state for material at sampleRate with this cutoff.
    virtual void prepare(float sampleRate, float cutoff) = 0;
    virtual void process(float* block, int32_t count) = 0;
};

// The amplitude envelope of one sample, by which zones are sliced: per frame
// the RMS of the last windowLength frames of the channels' mean, high-passed
// first when a cutoff is given. One process-wide instance caches the last
// envelope asked for.
class SampleEnvelope {
public:
    static constexpr int32_t kZoneWindowLength = 240;
    static constexpr float kZoneCutoff = 2000.0f;

    // Makes values() hold the envelope of the sample for these parameters;
    // nothing to do when they are those of the envelope held.
    void update(const Sample* sample, int32_t windowLength, float cutoff);
    // Forgets the envelope (a sample load may reuse the sample's address).
    void clear();

    const Sample* sample() const { return mSample; }
    int32_t windowLength() const { return mWindowLength; }
    float cutoff() const { return mCutoff; }
    const std::vector<float>& values() const { return mValues; }
    // How many times an envelope was computed.
    int64_t computations() const { return mComputations; }

    // The filter used for a cutoff above 0; without one the material is not
    // filtered. Not owned.
    EnvelopeFilter* highPass = nullptr;

private:
    const Sample* mSample = nullptr;
    int32_t mWindowLength = 0;
    float mCutoff = 0.0f;
    std::vector<float> mValues;
    int64_t mComputations = 0;
};

SampleEnvelope& sampleEnvelope();
