/*
 * Lets a slave instance estimate the master's clock by timed request and reply packets.
 * serviceSlave sends a request, the master's handleRequest echoes its send time beside its own
 * clock, and onReply queues the three times as a sample. The next serviceSlave pass feeds the
 * samples to addSample, which derives offset, round trip and drift for toTimeTag and rateFactor.
 * The estimator belongs to the servicing thread; others see only atomics, and reset reaches it by
 * raising mGeneration.
 */
#include "osc/TOSCTimeSync.h"

#include "platform/Clock.h"

#include <cmath>
#include <cstring>

namespace {

constexpr size_t kKindOffset = 6;
constexpr size_t kTime1Offset = 8;
constexpr size_t kTime2Offset = 16;

double monotonicSeconds(void*)
{
    return static_cast<double>(platform::monotonicNanoseconds()) * 1e-9;
}


uint64_t readTag(const uint8_t* bytes)
{
    // The most significant byte comes first, so eight bytes ending in 1, 2 with zeros before them
    // give 258.
    uint64_t tag = 0;
    for (int i = 0; i < 8; ++i)
        tag = tag << 8 | bytes[i];
    return OSC::clampTimeTag(tag);
}

void writeTag(uint8_t* bytes, uint64_t tag)
{
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(tag);
        tag >>= 8;
    }
}

} // namespace

TOSCTimeSync::TOSCTimeSync() : mClock(&monotonicSeconds) {}

TOSCTimeSync::~TOSCTimeSync()
{
    // The receive thread ends before the rest of the object goes.
    mSocket.reset();
}

void TOSCTimeSync::setClock(Clock clock, void* context)
{
    mClock = clock ? clock : &monotonicSeconds;
    mClockContext = context;
}

bool TOSCTimeSync::open()
{
    if (!mSocket) {
        mSocket = std::make_unique<UDP::Socket>();
        mSocket->open(nullptr, &TOSCTimeSync::receiveReply, this);
    }
    return true;
}

void TOSCTimeSync::clearStatus()
{
    mRoundTrip.store(0.0, std::memory_order_relaxed);
    mSynchronised.store(false, std::memory_order_relaxed);
    mOffset.store(0.0, std::memory_order_relaxed);
    mExchanged.store(false, std::memory_order_relaxed);
    mStatus.store(static_cast<int32_t>(TimeSyncStatus::Ok), std::memory_order_relaxed);
    mRateNumerator.store(0.0, std::memory_order_relaxed);
    mRateDenominator.store(1.0, std::memory_order_relaxed);
    mPendingRequest.store(0, std::memory_order_relaxed);
}

void TOSCTimeSync::reset()
{
    // Idle first, so onReply stops taking samples. The estimator itself is not touched here, since
    // serviceSlave may be using it on another thread; the raised generation makes its next pass
    // discard it.
    mState.store(static_cast<int32_t>(TimeSyncState::Idle), std::memory_order_release);
    mGeneration.fetch_add(1, std::memory_order_acq_rel);
    clearStatus();
}

void TOSCTimeSync::becomeMaster()
{
    reset();
    mState.store(static_cast<int32_t>(TimeSyncState::Master), std::memory_order_release);
}

void TOSCTimeSync::startSlave()
{
    reset();
    mState.store(static_cast<int32_t>(TimeSyncState::Slave), std::memory_order_release);
}

bool TOSCTimeSync::handleRequest(void* self, OSC::TRawPacket& packet)
{
    auto* sync = static_cast<TOSCTimeSync*>(self);
    if (packet.length != kTimePacketSize || std::memcmp(packet.bytes, kSignature, sizeof kSignature) != 0)
        return false;
    const auto kind = static_cast<TimePacketKind>(packet.bytes[kKindOffset]);
    // A time packet counts as handled even when this instance is not the master or the kind is
    // another. The returned first tag lets the slave match the reply to its request.
    if (sync->state() == TimeSyncState::Master && kind == TimePacketKind::Request) {
        const uint64_t masterTime = OSC::secondsToTimeTag(sync->clockBase());
        sync->sendTimePacket(packet.source, TimePacketKind::Reply, readTag(packet.bytes + kTime1Offset), masterTime);
        sync->mExchanged.store(true, std::memory_order_release);
    }
    return true;
}

void TOSCTimeSync::receiveReply(void* self)
{
    static_cast<TOSCTimeSync*>(self)->onReply();
}

void TOSCTimeSync::onReply()
{
    UDP::Endpoint source;
    const int received = mSocket->receive(mReceiveBuffer, sizeof mReceiveBuffer, &source);
    // Taken straight after the receive, so that the checks below do not lengthen the measured
    // round trip.
    const double arrival = clockBase();
    if (received != static_cast<int>(kTimePacketSize))
        return;
    if (std::memcmp(mReceiveBuffer, kSignature, sizeof kSignature) != 0)
        return;
    TOSCTimeSync::Sample* slot = mSamples.writeSlot();
    if (!slot)
        return;
    if (state() != TimeSyncState::Slave ||
        static_cast<TimePacketKind>(mReceiveBuffer[kKindOffset]) != TimePacketKind::Reply)
        return;
    // Only the answer to our latest request, from the machine we asked (the
    // master answers from its own time socket, so the port differs).
    const uint64_t time1 = readTag(mReceiveBuffer + kTime1Offset);
    if (time1 != mPendingRequest.load(std::memory_order_acquire) ||
        source.address != mMasterAddress.load(std::memory_order_acquire))
        return;
    slot->t1 = OSC::timeTagToSeconds(time1);
    slot->t2 = OSC::timeTagToSeconds(readTag(mReceiveBuffer + kTime2Offset));
    slot->t3 = arrival;
    mSamples.publish();
}

int TOSCTimeSync::sendTimePacket(const UDP::Endpoint& destination, TimePacketKind kind, uint64_t time1,
                                 uint64_t time2)
{
    if (!mSocket)
        return UDP::kFailed;
    // Built on the stack: replies and requests leave from different threads.
    uint8_t packet[kTimePacketSize] = {};
    std::memcpy(packet, kSignature, sizeof kSignature);
    packet[kKindOffset] = static_cast<uint8_t>(kind);
    writeTag(packet + kTime1Offset, OSC::clampTimeTag(time1));
    writeTag(packet + kTime2Offset, OSC::clampTimeTag(time2));
    return mSocket->send(packet, sizeof packet, destination);
}

uint64_t TOSCTimeSync::toTimeTag(double seconds) const
{
    const TimeSyncState current = state();
    const bool synchronised = mSynchronised.load(std::memory_order_acquire);
    // Only the master or a synchronised slave has a common time to state; the others ask for
    // immediate handling.
    if (current == TimeSyncState::Idle || (current == TimeSyncState::Slave && !synchronised))
        return OSC::kTimeTagImmediately;
    double clock = clockBase();
    // A synchronised slave speaks in the master's time.
    if (current == TimeSyncState::Slave)
        clock += mOffset.load(std::memory_order_acquire);
    return OSC::secondsToTimeTag(clock + seconds);
}

double TOSCTimeSync::rateFactor() const
{
    if (state() != TimeSyncState::Slave || !mSynchronised.load(std::memory_order_acquire))
        return 1.0;
    // An offset that moved 0.002 s over 20 s gives 1.0001. Before a span is measured the pair is 0
    // and 1, which gives 1.
    return mRateNumerator.load(std::memory_order_acquire) / mRateDenominator.load(std::memory_order_acquire) + 1.0;
}

TOSCTimeStatus TOSCTimeSync::status() const
{
    TOSCTimeStatus status;
    status.roundTrip = mRoundTrip.load(std::memory_order_acquire);
    status.synchronised = mSynchronised.load(std::memory_order_acquire);
    status.offset = mOffset.load(std::memory_order_acquire);
    status.exchanged = mExchanged.load(std::memory_order_acquire);
    status.status = static_cast<TimeSyncStatus>(mStatus.load(std::memory_order_acquire));
    return status;
}

void TOSCTimeSync::addSample(const Sample& sample)
{
    Estimator& e = mEstimator;
    // t1 and t3 are on this clock, t2 on the master's. With t1 = 10, t2 = 110.01 and t3 = 10.02
    // the round trip is 0.02 and the offset below is 110.01 - 10.01 = 100, taking t2 as the
    // midpoint of the trip.
    const double roundTrip = sample.t3 - sample.t1;
    // The negated test also refuses a NaN round trip, which fails both comparisons.
    if (!(roundTrip >= 0.0 && roundTrip <= kMaxRoundTripSeconds) || !std::isfinite(sample.t2))
        return;
    e.lastReplyAt = sample.t3;
    e.window[e.windowNext] = sample;
    e.windowNext = (e.windowNext + 1) % kEstimatorWindow;
    if (e.windowCount < kEstimatorWindow)
        ++e.windowCount;

    // A new exchange far from the locked offset, beyond what its own round
    // trip explains, means the master's clock jumped.
    const double sampleOffset = sample.t2 - 0.5 * (sample.t1 + sample.t3);
    if (mSynchronised.load(std::memory_order_relaxed) &&
        std::fabs(sampleOffset - mOffset.load(std::memory_order_relaxed)) > kMaxOffsetStepSeconds + 0.5 * roundTrip) {
        mStatus.store(static_cast<int32_t>(TimeSyncStatus::OffsetOutOfRange), std::memory_order_release);
        mSynchronised.store(false, std::memory_order_release);
        // The old samples describe the former clock, so the window restarts with this one, and the
        // next lock sets a new rate anchor.
        e.window[0] = sample;
        e.windowCount = 1;
        e.windowNext = 1;
        e.rateAnchored = false;
        mRateNumerator.store(0.0, std::memory_order_relaxed);
        mRateDenominator.store(1.0, std::memory_order_relaxed);
        return;
    }

    // The quickest exchange bounds the offset most tightly.
    const Sample* best = &e.window[0];
    for (int i = 1; i < e.windowCount; ++i)
        if (e.window[i].t3 - e.window[i].t1 < best->t3 - best->t1)
            best = &e.window[i];
    const double bestRoundTrip = best->t3 - best->t1;
    const double offset = best->t2 - 0.5 * (best->t1 + best->t3);
    // The true offset can differ from the estimate by up to half the round trip, so twice the
    // tolerance is the limit. A slower best leaves the published values as they were.
    if (bestRoundTrip > 2.0 * kSyncToleranceSeconds)
        return;
    mOffset.store(offset, std::memory_order_release);
    mRoundTrip.store(bestRoundTrip, std::memory_order_release);
    mStatus.store(static_cast<int32_t>(TimeSyncStatus::Ok), std::memory_order_release);
    // Drift is measured from the first locked offset, which stays put, so the span grows and
    // single errors weigh less. Short spans are left out.
    if (!e.rateAnchored) {
        e.rateAnchored = true;
        e.rateAnchorTime = sample.t3;
        e.rateAnchorOffset = offset;
    } else if (sample.t3 - e.rateAnchorTime >= kMinRateSpanSeconds) {
        mRateDenominator.store(sample.t3 - e.rateAnchorTime, std::memory_order_release);
        mRateNumerator.store(offset - e.rateAnchorOffset, std::memory_order_release);
    }
    // Stored last, so that a thread that sees the flag also sees an offset to go with it.
    mSynchronised.store(true, std::memory_order_release);
}

void TOSCTimeSync::serviceSlave(const UDP::Endpoint& master)
{
    Estimator& e = mEstimator;
    const uint32_t generation = mGeneration.load(std::memory_order_acquire);
    const double now = clockBase();
    // A new generation drops the estimator and the samples still queued; lastReplyAt starts at
    // now, so the timeout counts from here and not from zero.
    if (generation != e.generation) {
        e = Estimator{};
        e.generation = generation;
        e.lastReplyAt = now;
        e.nextRequestAt = now;
        Sample stale;
        while (mSamples.pop(stale)) {
        }
    }
    if (state() != TimeSyncState::Slave)
        return;

    Sample sample;
    while (mSamples.pop(sample))
        addSample(sample);

    // A timeout ends the lock but keeps the window, so one good reply can restore it.
    if (now - e.lastReplyAt > kReplyTimeoutSeconds) {
        mStatus.store(static_cast<int32_t>(TimeSyncStatus::NetworkTimeout), std::memory_order_release);
        mSynchronised.store(false, std::memory_order_release);
    }
    if (!master.isComplete() || now < e.nextRequestAt)
        return;
    const bool synchronised = mSynchronised.load(std::memory_order_acquire);
    e.nextRequestAt = now + (synchronised ? kLockedRequestIntervalSeconds : kSeekRequestIntervalSeconds);
    // Clamped here as readTag clamps the echoed tag, since onReply compares the two for equality.
    const uint64_t sent = OSC::clampTimeTag(OSC::secondsToTimeTag(clockBase()));
    // Both go in before the send, as the reply can reach onReply on its own thread before the send
    // returns. Only one request is pending, so a late answer to an earlier one is refused.
    mMasterAddress.store(master.address, std::memory_order_release);
    mPendingRequest.store(sent, std::memory_order_release);
    sendTimePacket(master, TimePacketKind::Request, sent, OSC::kTimeTagImmediately);
}
