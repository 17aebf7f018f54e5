/*
 * Turns a running frame count into occasional progress lines: update drops calls that stay within
 * the step last shown, and endLine closes the line a terminal still has open.
 */
#include "RenderProgress.h"

#include <algorithm>
#include <cmath>

RenderProgress::RenderProgress(std::FILE* out, int64_t totalFrames, int sampleRate, bool terminal)
    : mOut(out), mTotal(totalFrames), mRate(sampleRate), mTerminal(terminal),
      mShown(static_cast<double>(totalFrames) >= kMinSeconds * sampleRate)
{
}

void RenderProgress::update(int64_t framesDone)
{
    // With a positive rate, this also keeps a total of 0 from reaching the division below.
    if (!mShown)
        return;
    const int percent = static_cast<int>(100 * std::clamp<int64_t>(framesDone, 0, mTotal) / mTotal);
    const int step = mTerminal ? 1 : 10;
    // Before the first line mLastPercent is -1, and -1 / 10 is 0 as well: without the first test,
    // 0 % would go unprinted.
    if (mLastPercent >= 0 && percent / step == mLastPercent / step)
        return;
    mLastPercent = percent;
    const std::string done = clockText(static_cast<double>(std::min(framesDone, mTotal)) / mRate);
    const std::string total = clockText(static_cast<double>(mTotal) / mRate);
    std::fprintf(mOut, "%sgwRender: rendered %s of %s (%d %%)%s", mTerminal ? "\r" : "", done.c_str(), total.c_str(),
                 percent, mTerminal ? "" : "\n");
    std::fflush(mOut);
    mLineOpen = mTerminal;
}

void RenderProgress::endLine()
{
    if (mLineOpen)
        std::fputc('\n', mOut);
    mLineOpen = false;
}

std::string RenderProgress::clockText(double seconds)
{
    // Rounding comes before the split, so 59.96 s becomes 600 tenths and reads 1:00.0, not 0:60.0.
    const long long tenths = std::llround(std::max(seconds, 0.0) * 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}
