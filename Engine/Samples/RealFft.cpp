/*
 * Runs real FFTs through FFTW plans shared by size. The constructor fetches the plans and
 * tabulates the window. The float transforms copy through the object's own double buffers, so one
 * object must not run two of them at once; the double versions use only the caller's arrays and
 * the shared plans.
 */
#include "Engine/Samples/RealFft.h"

#include <rfftw.h>

#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

// A forward and a backward plan of one size. Plans are immutable once made
// and are executed on the caller's arrays, so one pair serves every object
// of that size for the life of the process.
struct RealFft::Plans {
    Plans(int32_t n)
        : forward(rfftw_create_plan(n, FFTW_REAL_TO_COMPLEX, FFTW_ESTIMATE)),
          backward(rfftw_create_plan(n, FFTW_COMPLEX_TO_REAL, FFTW_ESTIMATE))
    {
    }
    ~Plans()
    {
        rfftw_destroy_plan(forward);
        rfftw_destroy_plan(backward);
    }
    Plans(const Plans&) = delete;
    Plans& operator=(const Plans&) = delete;

    rfftw_plan forward;
    rfftw_plan backward;
};

const RealFft::Plans* RealFft::plansFor(int32_t n)
{
    static std::mutex guard;
    static std::map<int32_t, std::unique_ptr<Plans>> cache;
    // Held while a plan is made too, because FFTW's planner is not thread-safe.
    std::lock_guard<std::mutex> lock(guard);
    // A new size inserts a null entry, filled just below. No entry is ever erased, so the returned
    // pointer stays valid.
    std::unique_ptr<Plans>& plans = cache[n];
    if (!plans)
        plans = std::make_unique<Plans>(n);
    return plans.get();
}

RealFft::RealFft(int32_t n, Window window)
    : mSize(n), mPlans(plansFor(n)), mIn(static_cast<size_t>(n)), mOut(static_cast<size_t>(n))
{
    if (window == kWindowNone)
        return;
    mWindow.resize(static_cast<size_t>(n));
    const double pi = std::numbers::pi;
    for (int32_t i = 0; i < n; ++i) {
        // Dividing by n, not n - 1, makes the window periodic. For n = 8 both curves are 0 at i =
        // 0 and 1 at i = 4; at i = 2 sine squared gives 0.5 and Blackman 0.34.
        const double x = static_cast<double>(i) / n;
        mWindow[static_cast<size_t>(i)] = window == kWindowSineSquared
            ? static_cast<float>(std::pow(std::sin(pi * x), 2.0))
            : static_cast<float>(0.42 - 0.5 * std::cos(2.0 * pi * x) + 0.08 * std::cos(4.0 * pi * x));
    }
}

RealFft::~RealFft() = default;

void RealFft::forward(float* buffer)
{
    for (int32_t i = 0; i < mSize; ++i)
        mIn[static_cast<size_t>(i)] = mWindow.empty() ? buffer[i] : buffer[i] * mWindow[static_cast<size_t>(i)];
    rfftw_one(mPlans->forward, mIn.data(), mOut.data());
    for (int32_t i = 0; i < mSize; ++i)
        buffer[i] = static_cast<float>(mOut[static_cast<size_t>(i)]);
}

// Undoes neither scale nor window: without a window, forward then inverse gives n times the input.
void RealFft::inverse(float* buffer)
{
    for (int32_t i = 0; i < mSize; ++i)
        mIn[static_cast<size_t>(i)] = buffer[i];
    rfftw_one(mPlans->backward, mIn.data(), mOut.data());
    for (int32_t i = 0; i < mSize; ++i)
        buffer[i] = static_cast<float>(mOut[static_cast<size_t>(i)]);
}

void RealFft::forward(const double* in, double* out) const
{
    rfftw_one(mPlans->forward, const_cast<double*>(in), out);
}

void RealFft::inverse(const double* in, double* out) const
{
    rfftw_one(mPlans->backward, const_cast<double*>(in), out);
}

void RealFft::magnitudeSpectrum(float* buffer) const
{
    const int32_t n = mSize;
    // For n = 8, bins 1 to 3 pair with slots 7 to 5; parts 3 and 4 become 5 and 0. Slots 0 and 4
    // have no partner.
    for (int32_t k = 1; k < n / 2; ++k) {
        buffer[k] = std::sqrt(buffer[k] * buffer[k] + buffer[n - k] * buffer[n - k]);
        buffer[n - k] = 0.0f;
    }
    buffer[0] = std::fabs(buffer[0]);
    buffer[n / 2] = 0.0f;
}
