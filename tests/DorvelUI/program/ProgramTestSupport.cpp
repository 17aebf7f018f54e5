/*
 * Makes the sound bank the tests load, then measures what came back: pitch and onset in recorded
 * frames, pixels in a window. The bank is built upwards, from sine frames to instruments that pick
 * a sample by index to presets that pick an instrument by index, so reordering a list changes what
 * plays. Nothing is kept between calls.
 */
#include "ProgramTestSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <sys/wait.h>

namespace e2e {

std::string describeEnd(int status)
{
    // Taken out first, as -1 is no wait status for the macros to decode.
    if (status == -1)
        return "an end its shell took";
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

Sf2TestSample loopedSine(const char* name, double hertz, int loopFrames, int rootKey, double amplitude)
{
    Sf2TestSample sine;
    sine.name = name;
    for (int i = 0; i < 4 * loopFrames; ++i)
        sine.frames.push_back(int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * hertz * i / kToneRate))));
    sine.rate = kToneRate;
    sine.pitch = uint8_t(rootKey);
    sine.loopStart = uint32_t(loopFrames);
    // With loopFrames 2205 the loop runs from frame 2205 to 6615, 44 whole periods at 440 Hz, so
    // its ends join without a step.
    sine.loopEnd = uint32_t(3 * loopFrames);
    return sine;
}

std::string pianoAndOrganBank()
{
    constexpr int loopFrames = 2205;
    constexpr int organRoot = 60;
    // Looping (54 = 1), the root key (58), then the sample (53) last.
    const std::vector<Sf2TestHeader> instruments = {
        {"Sine A", {{{54, 1}, {58, kPianoRoot}, {53, 0}}}},
        {"Sine C", {{{54, 1}, {58, organRoot}, {53, 0}}}},
    };
    const std::vector<Sf2TestHeader> presets = {
        {"Sine Piano", {{{41, 0}}}, 0, 0},
        {"Sine Organ", {{{41, 1}}}, 16, 0},
    };
    return sf2PresetBank({loopedSine("Sine440", kToneHertz, loopFrames, kPianoRoot, 16000.0)}, instruments, presets);
}

double zeroCrossingHertz(const float* x, size_t frames, double rate)
{
    // Frames of -0.25 then 0.75 cross a quarter of a frame after the first. Unbroken silence adds
    // no crossings.
    std::vector<double> crossings;
    for (size_t i = 1; i < frames; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            crossings.push_back(double(i - 1) + double(x[i - 1]) / double(x[i - 1] - x[i]));
    if (crossings.size() < 3)
        return 0.0;
    // The median period: a dropout of a loaded machine (a stretch of
    // silence, or frames skipped) spoils a period or two, not the pitch.
    std::vector<double> periods(crossings.size() - 1);
    for (size_t i = 0; i + 1 < crossings.size(); ++i)
        periods[i] = crossings[i + 1] - crossings[i];
    // Only the middle element needs its sorted place: periods 100, 350, 100 give 100.
    std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2), periods.end());
    return rate / periods[periods.size() / 2];
}

long firstSoundOver(const std::vector<float>& recorded, size_t from, size_t to, float level)
{
    // The range may reach past what is recorded; the search stops at the end.
    for (size_t i = from; i < to && i < recorded.size(); ++i)
        if (std::fabs(recorded[i]) > level)
            return long(i);
    return -1;
}

std::vector<uint32_t> windowArea(ProgramRig& rig, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    return windowArea(rig, rig.mainWindow(), x1, y1, x2, y2);
}

std::vector<uint32_t> windowArea(ProgramRig& rig, XWindow window, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    const std::vector<uint32_t> shot = rig.screenshot(window, {});
    // The row stride: at width 200, pixel (3, 2) is element 403. The window must keep its size
    // since the shot.
    const size_t width = size_t(rig.sizeOf(window).first);
    std::vector<uint32_t> part;
    for (int32_t y = y1; y < y2; ++y)
        for (int32_t x = x1; x < x2; ++x)
            if (size_t(y) * width + size_t(x) < shot.size())
                part.push_back(shot[size_t(y) * width + size_t(x)]);
    return part;
}

} // namespace e2e
