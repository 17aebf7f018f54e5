#pragma once

// The progress of a long render on stderr: one line rewritten in place on a
// terminal, a line every tenth of the way otherwise. Renders shorter than
// kMinSeconds stay quiet.

#include <cstdint>
#include <cstdio>
#include <string>

class RenderProgress {
public:
    static constexpr double kMinSeconds = 20.0;

    RenderProgress(std::FILE* out, int64_t totalFrames, int sampleRate, bool terminal);

    void update(int64_t framesDone);
    // Ends the line being rewritten, before other text and at the end.
    void endLine();

    // m:ss.s
    static std::string clockText(double seconds);

private:
    std::FILE* mOut;
    int64_t mTotal;
    int mRate;
    bool mTerminal;
    bool mShown;
    bool mLineOpen = false;
    int mLastPercent = -1;
};
