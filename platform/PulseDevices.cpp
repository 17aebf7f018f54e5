/*
 * Lists a PulseAudio server's devices synchronously, by driving a private main loop on the calling
 * thread. Once the context is ready, two list requests go out together; their callbacks run inside
 * the loop's dispatch and fill one Query on the caller's stack. The wait ends when both lists are
 * complete, the connection fails or the deadline passes.
 */
#include "platform/PulseDevices.h"

#include "platform/Clock.h"

#include <pulse/pulseaudio.h>

namespace platform {

namespace {

struct Query {
    PulseDevices result;
    int pending = 0;
};

PulseDevice describe(const char* name, const char* description, const char* driver, const pa_sample_spec& format)
{
    // A std::string cannot be built from a null pointer, so a missing text becomes an empty one.
    return PulseDevice{name ? name : "", description ? description : "", driver ? driver : "", int(format.channels),
                       int(format.rate)};
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* self)
{
    auto* q = static_cast<Query*>(self);
    // Nonzero both at the end of the list (positive) and on an error (negative), so a failed list
    // also stops being waited for.
    if (eol)
        --q->pending;
    else if (info)
        q->result.sinks.push_back(describe(info->name, info->description, info->driver, info->sample_spec));
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* self)
{
    auto* q = static_cast<Query*>(self);
    if (eol)
        --q->pending;
    else if (info)
        q->result.sources.push_back(describe(info->name, info->description, info->driver, info->sample_spec));
}

} // namespace

PulseDevices pulseDevices(int timeoutMs)
{
    Query query;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return query.result;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Gustwhirler");
    const int64_t deadline = monotonicMicroseconds() + int64_t(timeoutMs) * 1000;
    bool asked = false;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        while (monotonicMicroseconds() < deadline) {
            pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            if (state == PA_CONTEXT_READY && !asked) {
                query.result.serverFound = true;
                query.pending = 2;
                // Without an operation no callback will come, so the count is lowered here
                // instead; otherwise the loop would wait until the deadline.
                if (pa_operation* op = pa_context_get_sink_info_list(context, onSink, &query))
                    pa_operation_unref(op);
                else
                    --query.pending;
                if (pa_operation* op = pa_context_get_source_info_list(context, onSource, &query))
                    pa_operation_unref(op);
                else
                    --query.pending;
                asked = true;
            }
            // At the deadline, by contrast, the devices received so far are returned, with
            // serverFound already true.
            if (asked && query.pending <= 0)
                break;
            // One bounded step of the loop, so that the deadline holds.
            pa_mainloop_prepare(loop, 20000);
            // Sleeps at most the 20000 microseconds (20 ms) given to prepare.
            pa_mainloop_poll(loop);
            pa_mainloop_dispatch(loop);
        }
        pa_context_disconnect(context);
    }
    if (context)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    return query.result;
}

} // namespace platform
