#pragma once

#include "osc/OSCPacket.h"
#include "osc/TOSCRingBuffer.h"
#include "osc/UDP.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Time packets: "#time", a NUL, the kind, a NUL, then two big-endian time tags.
constexpr size_t kTimePacketSize = 24;
constexpr int kTimeSampleSlots = 64;

// A slave counts as synchronised once one exchange of its recent ones took
// no longer than twice this: the master's clock is then known to this much.
constexpr double kSyncToleranceSeconds = 0.002;
// Exchanges taking longer than this tell nothing and are dropped.
constexpr double kMaxRoundTripSeconds = 0.5;
// A locked offset that moves by more than this means the master's clock
// jumped: the slave reports it and locks again.
constexpr double kMaxOffsetStepSeconds = 0.05;
// Without a reply for this long the slave is no longer synchronised.
constexpr double kReplyTimeoutSeconds = 2.0;
// Request periods before and after locking.
constexpr double kSeekRequestIntervalSeconds = 0.02;
constexpr double kLockedRequestIntervalSeconds = 1.0;
// The clock rate is measured over at least this span of locked time.
constexpr double kMinRateSpanSeconds = 10.0;
// Recent exchanges the estimate chooses from.
constexpr int kEstimatorWindow = 8;

enum class TimeSyncState : int32_t { Idle = 0, Master = 1, Slave = 2 };
enum class TimeSyncStatus : int32_t { Ok = 0, OffsetOutOfRange = 1, NetworkTimeout = 2 };
enum class TimePacketKind : uint8_t { Reply = 0, Request = 1 };

// What the time synchronisation shows of itself.
struct TOSCTimeStatus {
    double roundTrip = 0.0; // seconds, of the exchange the offset came from
    bool synchronised = false;
    double offset = 0.0; // the master's clock minus ours, seconds
    bool exchanged = false;
    TimeSyncStatus status = TimeSyncStatus::Ok;
};

// A common clock between instances: the master answers requests with its
// clock, a slave measures its offset to the master from the exchanges and
// then makes time tags on the master's clock.
class TOSCTimeSync {
public:
    // A source of seconds on a steady local clock.
    using Clock = double (*)(void* context);

    struct Sample {
        double t1 = 0.0; // our clock when the request left
        double t2 = 0.0; // the master's clock when it answered
        double t3 = 0.0; // our clock when the answer arrived
    };

    TOSCTimeSync();
    ~TOSCTimeSync();
    TOSCTimeSync(const TOSCTimeSync&) = delete;
    TOSCTimeSync& operator=(const TOSCTimeSync&) = delete;

    // Replaces the local clock; only before open.
    void setClock(Clock clock, void* context);
    double clockBase() const { return mClock(mClockContext); }

    // Opens the own, unbound socket with its receive thread.
    bool open();
    void reset();
    void becomeMaster();
    void startSlave();
    TimeSyncState state() const { return static_cast<TimeSyncState>(mState.load(std::memory_order_acquire)); }

    // The master's raw-packet handler: true for every time packet, answering
    // requests while master.
    static bool handleRequest(void* self, OSC::TRawPacket& packet);
    // The own socket's callback: one reply per wake-up.
    static void receiveReply(void* self);
    int sendTimePacket(const UDP::Endpoint& destination, TimePacketKind kind, uint64_t time1, uint64_t time2);

    // Immediately (1) while idle or not yet synchronised, else the given
    // seconds from now on the common clock.
    uint64_t toTimeTag(double seconds) const;
    // Seconds of the master's clock per second of ours while synchronised, else 1.
    double rateFactor() const;
    bool takeExchanged() { return mExchanged.exchange(false, std::memory_order_acq_rel); }
    TOSCTimeStatus status() const;

    // The slave's side, from one thread: sends requests to the master, takes
    // in the answers and keeps the estimate.
    void serviceSlave(const UDP::Endpoint& master);

    uint32_t socketPort() const { return mSocket ? mSocket->boundPort() : 0; }

private:
    void onReply();
    void addSample(const Sample& sample);
    void clearStatus();

    static constexpr char kSignature[6] = {'#', 't', 'i', 'm', 'e', 0};

    Clock mClock;
    void* mClockContext = nullptr;
    std::atomic<int32_t> mState{0};
    // Changed by every reset so that the slave's side starts over.
    std::atomic<uint32_t> mGeneration{0};

    std::atomic<double> mRoundTrip{0.0};
    std::atomic<bool> mSynchronised{false};
    std::atomic<double> mOffset{0.0};
    std::atomic<bool> mExchanged{false};
    std::atomic<int32_t> mStatus{0};
    std::atomic<double> mRateNumerator{0.0};
    std::atomic<double> mRateDenominator{1.0};

    std::unique_ptr<UDP::Socket> mSocket;
    TOSCRing<Sample> mSamples{kTimeSampleSlots};
    uint8_t mReceiveBuffer[kTimePacketSize] = {};
    // The request a reply must answer, and where it went.
    std::atomic<uint64_t> mPendingRequest{0};
    std::atomic<uint32_t> mMasterAddress{0};

    // Owned by the thread that calls serviceSlave.
    struct Estimator {
        uint32_t generation = ~0u;
        Sample window[kEstimatorWindow];
        int windowCount = 0;
        int windowNext = 0;
        double nextRequestAt = 0.0;
        double lastReplyAt = 0.0;
        bool rateAnchored = false;
        double rateAnchorTime = 0.0;
        double rateAnchorOffset = 0.0;
    } mEstimator;
};
