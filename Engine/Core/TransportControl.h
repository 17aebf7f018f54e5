#pragma once

// What the engine's edit operations need of the internal transport, which
// lives beside the engine: starting or stopping it. Starting or stopping
// resets the clock and song position and makes every queued retrigger fire
// at its next check. User-interface thread.
class TransportControl {
public:
    virtual ~TransportControl() = default;
    virtual void setRunning(bool running) = 0;
};
