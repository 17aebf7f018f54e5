/*
 * Runs an OSC endpoint on a receive thread and a service thread joined by rings. The receive
 * thread shows each datagram to the raw handlers and queues it; the service thread parses it,
 * dispatches its messages, advances the clock exchange and sends the outbound queues. User calls
 * fill an outbound ring and wake that thread. Pings go out to a range of ports, and the pongs that
 * come back fill the peer table. start calls init when needed, and stop ends the service thread
 * before deleting the socket.
 */
#include "osc/TOSCPortManager.h"

#include "gp/Messages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPingAddress = "/__PING";
constexpr const char* kPongAddress = "/__PONG";
constexpr const char* kTempoAddress = "/__BPM";
constexpr const char* kRealtimeAddress = "/__REALTIME";
constexpr uint32_t kMaxPort = 0xFFFF;
// Real-time values beyond this are no status byte at all.
constexpr double kMaxRealtimeValue = 1.0e6;
constexpr uint32_t kLoopbackNet = 127;

// The leading decimal number of text, 0 when there is none or it is no port.
uint32_t leadingPort(const std::string& text)
{
    uint32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        port = port * 10 + static_cast<uint32_t>(c - '0');
        // Testing after each digit also prevents overflow: "70000" exceeds 65535 at its fifth
        // digit and gives 0, while "9000x" stops at the x and gives 9000.
        if (port > kMaxPort)
            return 0;
    }
    return port;
}

} // namespace

TOSCPortManager::TOSCPortManager(const TOSCPortManagerConfig& config)
    : mConfig(config), mLocalPort(config.localPort), mTimeOffset(std::max(0.0, config.timeOffset))
{
    mWake.create(false, false);
}

TOSCPortManager::~TOSCPortManager()
{
    stop();
    OSC::TPacketReader* reader = nullptr;
    // The ring holds plain pointers, so readers still queued must be deleted here, after stop has
    // ended their consumer.
    while (mInbound.pop(reader))
        delete reader;
}

bool TOSCPortManager::init()
{
    if (mInitialised)
        return true;
    bool result = false;
    if (startNetwork()) {
        mTimeSync.open();
        mLocalEndpoint.fromHostName("localhost", 0);
        mBroadcastTargets.clear();
        for (int i = 0; i < mConfig.broadcastTargetCount; ++i) {
            UDP::Endpoint target;
            // Consecutive ports reach several instances on one machine, each bound to its own: 8
            // targets from 10000 cover 10000 to 10007.
            target.fromKind(static_cast<int>(UDP::EndpointKind::Broadcast), mConfig.firstTargetPort + i);
            target.address = mConfig.broadcastAddress;
            mBroadcastTargets.push_back(target);
        }
        mOutbound.reserve(kOutboundQueueCount);
        for (int i = 0; i < kOutboundQueueCount; ++i)
            mOutbound.push_back(std::make_unique<TOSCRingBuffer>(kOutboundQueueSlots, kOutboundSlotBytes));
        mRawPacketHandlers.add(&TOSCTimeSync::handleRequest, &mTimeSync);
        mMessageHandlers.add(&TOSCPortManager::handleInternalMessage, this);
        mInitialised = true;
        result = true;
    }
    // Follows the lookup of mLocalEndpoint, whose text makeDefaultIdent needs. It runs even when
    // the network failed, but mInitialised then stays clear and init can be repeated.
    if (readSettings())
        makeDefaultIdent();
    return result;
}

void TOSCPortManager::makeDefaultIdent()
{
    const String address = mLocalEndpoint.toText();
    const char* lastPart = std::strrchr(address.c_str(), '.');
    String ident = mConfig.baseName;
    ident.appendText("-");
    ident.appendText(lastPart ? lastPart + 1 : address.c_str());
    OSCLockGuard guard(mIdentLock);
    mIdent = ident;
}

void TOSCPortManager::setIdent(const char* text)
{
    if (!text || !text[0]) {
        makeDefaultIdent();
        return;
    }
    const std::string cut(text, strnlen(text, kMaxIdentLength));
    OSCLockGuard guard(mIdentLock);
    mIdent = String(cut.c_str());
}

String TOSCPortManager::ident() const
{
    OSCLockGuard guard(mIdentLock);
    return mIdent;
}

// Returns true when a default identifier is still needed: there is no store, or the stored
// identifier and port are not both usable. Targets must enter the peer table before the time
// master is looked up there.
bool TOSCPortManager::readSettings()
{
    SettingsStoreBase* store = mConfig.settings;
    if (!store)
        return true;
    constexpr SettingsScope scope = SettingsScope::UserThenMachine;
    bool result = true;

    std::string localIdent;
    int32_t port = -1;
    store->readString("OscLocalIdent", "", localIdent, scope);
    store->readInt("OscLocalPort", -1, port, scope);
    // A port of -1 marks a missing setting; 0 passes and lets the system choose one in start.
    if (!localIdent.empty() && port >= 0 && static_cast<uint32_t>(port) <= kMaxPort) {
        setIdent(localIdent.c_str());
        setLocalPort(port);
        result = false;
    }

    float offset = -1.0f;
    store->readFloat("OscTimeOffset", -1.0f, offset, scope);
    if (offset >= 0.0f && std::isfinite(offset))
        setTimeOffset(offset);

    for (int n = 1; n <= kSettingsTargetCount; ++n) {
        const std::string name = "OscTarget" + std::to_string(n);
        std::string entry;
        store->readString(name.c_str(), "", entry, scope);
        // The first and last bars split the entry: in "A|host|9000" they stand at 1 and 6, so the
        // host is the 4 characters from index 2. "A|host" has a single bar and is skipped.
        const size_t first = entry.find('|');
        const size_t last = entry.rfind('|');
        // An entry needs its identifier, host and port, each after a '|'.
        if (entry.empty() || first == std::string::npos || first == last)
            continue;
        UDP::Endpoint endpoint;
        endpoint.fromHostName(entry.substr(first + 1, last - first - 1).c_str(), leadingPort(entry.substr(last + 1)));
        mPeers.addOrUpdatePeer(entry.substr(0, first).c_str(), endpoint);
    }

    std::string masterIdent;
    store->readString("OscTimeMasterIdent", "", masterIdent, scope);
    if (!masterIdent.empty())
        setTimeMaster(mPeers.findPeer(masterIdent.c_str()));

    int32_t state = 0;
    store->readInt("OscNetSyncState", 0, state, scope);
    mNetSyncState.store(state);
    if (state == static_cast<int32_t>(NetSyncState::FollowPeer) || state == static_cast<int32_t>(NetSyncState::ClockSync))
        mFollowRemoteClock.store(true);
    // Must follow setTimeMaster, whose startSlave or reset would replace the master role.
    if (state == static_cast<int32_t>(NetSyncState::ClockMaster))
        mTimeSync.becomeMaster();
    return result;
}

bool TOSCPortManager::start()
{
    debugTrace("TOSCPortManager::start\n");
    if (isSocketOpen())
        return true;
    if (!mInitialised && !init())
        return false;
    const int32_t port = localPort();
    if (port < 0 || static_cast<uint32_t>(port) > kMaxPort)
        return false;
    UDP::Endpoint bindEndpoint;
    bindEndpoint.fromKind(static_cast<int>(UDP::EndpointKind::Any), static_cast<uint32_t>(port));
    // Running before the socket opens, so that the first datagrams are read.
    setRunning(true);
    auto* socket = new UDP::Socket;
    // Published before open, because the receive callback may run before open returns and finds
    // the socket only through mSocket.
    mSocket.store(socket, std::memory_order_release);
    if (socket->open(&bindEndpoint, &TOSCPortManager::receivePackets, this) != 0) {
        setRunning(false);
        mSocket.store(nullptr, std::memory_order_release);
        delete socket;
        return false;
    }
    // Port 0 asks the system for a free port; the one it chose is stored because isOwnAddress
    // compares senders with localPort.
    if (port == 0)
        setLocalPort(static_cast<int32_t>(socket->boundPort()));
    mService = std::make_unique<ServiceThread>(*this);
    if (!mService->start()) {
        mService.reset();
        stop();
        return false;
    }
    return true;
}

void TOSCPortManager::stop()
{
    UDP::Socket* socket = mSocket.load(std::memory_order_acquire);
    if (!socket)
        return;
    // Clearing running first makes receiveLoop discard what arrives. The service thread is then
    // waited for, because sendOutbound uses the socket through a plain pointer that the delete
    // below would leave dangling.
    setRunning(false);
    if (mService) {
        mService->requestStop();
        mWake.set();
        mService->stop(Event::kNoTimeout);
        mService.reset();
    }
    mSocket.store(nullptr, std::memory_order_release);
    delete socket;
}

void TOSCPortManager::setTimeOffset(double seconds)
{
    mTimeOffset.store(std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0, std::memory_order_release);
}

// Only the pointer is kept, so the peer must stay alive, as table records do. Each call discards
// the earlier lock, even for the same peer.
void TOSCPortManager::setTimeMaster(TOSCPeer* peer)
{
    mTimeMaster.store(peer, std::memory_order_release);
    if (peer)
        mTimeSync.startSlave();
    else
        mTimeSync.reset();
}

std::pair<uint32_t, uint32_t> TOSCPortManager::targetPortRange() const
{
    if (mBroadcastTargets.empty())
        return {0, 0};
    return {mBroadcastTargets.front().port, mBroadcastTargets.back().port};
}

// Drift stretches the delay but not the fixed offset: a rate factor of 1.0001, a delay of 10 s and
// an offset of 0.5 s give 10.501 s. toTimeTag ignores the sum while the clock exchange is idle or
// unlocked.
uint64_t TOSCPortManager::timeTagAfter(double delaySeconds) const
{
    return mTimeSync.toTimeTag(mTimeSync.rateFactor() * delaySeconds + timeOffset());
}

bool TOSCPortManager::sendToPeer(int queue, TOSCPeer* peer, const char* address, double delaySeconds, int count,
                                 const float* values)
{
    if (!isRunning() || !peer || !peer->isValid() || queue < 0 || queue >= outboundQueueCount() || count < 0 ||
        (count > 0 && !values))
        return false;
    const UDP::Endpoint destination = peer->destination();
    // A ring allows one producer, so calls for the same queue must not overlap; replyToPing
    // already fills kReplyQueue from the dispatching thread.
    TOSCRingBuffer& ring = outboundQueue(queue);
    uint8_t* buffer = ring.reserve(destination);
    if (!buffer)
        return false;
    OSC::TPacketWriter writer;
    writer.init(buffer, ring.slotCapacity());
    writer.beginBundle(timeTagAfter(delaySeconds));
    writer.beginMessage(address, count);
    for (int i = 0; i < count; ++i)
        writer.addFloat(values[i]);
    // If either step fails the slot stays unpublished, and the next reserve writes over it.
    if (!writer.endMessage() || !ring.commit(writer.length()))
        return false;
    mWake.set();
    return true;
}

void TOSCPortManager::ping()
{
    if (!isRunning() || mOutbound.empty())
        return;
    // sendToPeer may fill the same ring, so the two must not run at once for it.
    TOSCRingBuffer& ring = outboundQueue(kUserQueue);
    for (const UDP::Endpoint& target : mBroadcastTargets) {
        uint8_t* buffer = ring.reserve(target);
        if (!buffer)
            continue;
        OSC::TPacketWriter writer;
        writer.init(buffer, ring.slotCapacity());
        writer.beginMessage(kPingAddress, 0);
        if (writer.endMessage())
            ring.commit(writer.length());
    }
    mWake.set();
}

void TOSCPortManager::receivePackets(void* self)
{
    static_cast<TOSCPortManager*>(self)->receiveLoop();
}

void TOSCPortManager::receiveLoop()
{
    if (!isRunning()) {
        // Dropped unread, the datagrams would wake this thread again at once.
        if (UDP::Socket* socket = mSocket.load(std::memory_order_acquire)) {
            uint8_t discard[kTimePacketSize];
            while (socket->receive(discard, sizeof discard, nullptr) >= 0) {
            }
        }
        return;
    }
    uint8_t* buffer = nullptr;
    try {
        UDP::Socket* socket = nullptr;
        while (isRunning() && (socket = mSocket.load(std::memory_order_acquire)) != nullptr) {
            if (!buffer)
                buffer = static_cast<uint8_t*>(std::malloc(kReceiveBufferBytes));
            if (!buffer)
                break;
            UDP::Endpoint sender;
            const int received = socket->receive(buffer, kReceiveBufferBytes, &sender);
            if (received < 0)
                break;
            const size_t length = static_cast<size_t>(received);
            // Queued datagrams keep only the bytes they need: 40 received bytes shrink the block
            // from 4096 to 40. The minimum of 1 avoids a realloc to size zero, which may free the
            // block.
            if (auto* shrunk = static_cast<uint8_t*>(std::realloc(buffer, std::max<size_t>(length, 1))))
                buffer = shrunk;
            OSC::TRawPacket raw{sender, buffer, length};
            // Raw handlers run on this thread, ahead of the queue, so a time request is stamped
            // without waiting for the service thread.
            mRawPacketHandlers.dispatch(raw);
            // Running may have been cleared after the check above, while this
            // thread waited to read or ran the handlers: what it read then is
            // not taken in.
            if (isRunning() && mInbound.writeSlot()) {
                // As the only producer, this thread knows the slot just checked is still free, so
                // push cannot fail. The reader takes over the buffer, and the null stops the final
                // free from releasing it twice.
                auto* reader = new OSC::TPacketReader(&std::free, buffer, length, sender);
                buffer = nullptr;
                mInbound.push(reader);
                mWake.set();
            } else {
                // Not running, or the queue is full: the datagram is dropped.
                std::free(buffer);
                buffer = nullptr;
            }
        }
    } catch (...) {
        // Whatever went wrong, the datagrams still waiting are read at the next wake-up.
    }
    std::free(buffer);
}

void TOSCPortManager::serviceOnce()
{
    // Comes first so that replies queued by the handlers leave in this same pass.
    dispatchInbound();
    UDP::Endpoint master;
    if (TOSCPeer* peer = timeMaster(); peer && peer->isValid())
        master = peer->destination();
    mTimeSync.serviceSlave(master);
    sendOutbound();
}

void TOSCPortManager::dispatchInbound()
{
    OSC::TPacketReader* reader = nullptr;
    while (mInbound.pop(reader)) {
        try {
            // A TError thrown in here ends only this packet; messages already dispatched keep
            // their effect.
            reader->forEachMessage([this](OSC::TMessage& message) { mMessageHandlers.dispatch(message); });
        } catch (const OSC::TError&) {
            mMalformedPackets.fetch_add(1, std::memory_order_acq_rel);
        }
        delete reader;
    }
}

void TOSCPortManager::sendOutbound()
{
    UDP::Socket* socket = mSocket.load(std::memory_order_acquire);
    for (const auto& ring : mOutbound) {
        while (const TOSCRingBuffer::Slot* slot = ring->front()) {
            // Only a full socket buffer keeps the packet, at the front so that the order holds;
            // without a socket or after any other result it is dropped. The next ring still gets
            // its turn.
            if (socket && socket->send(slot->buffer.get(), slot->length, slot->destination) == UDP::kWouldBlock)
                break; // the rest goes at the next pass
            ring->pop();
        }
    }
}

void TOSCPortManager::ServiceThread::run()
{
    while (!threadStopRequested()) {
        mManager.serviceOnce();
        mManager.mWake.waitFor(kServicePeriodMs);
    }
}

bool TOSCPortManager::handleInternalMessage(void* self, OSC::TMessage& message)
{
    return static_cast<TOSCPortManager*>(self)->handleMessage(message);
}

bool TOSCPortManager::isOwnAddress(const UDP::Endpoint& sender) const
{
    // The port must match as well, so another instance on this machine, bound to a different port,
    // still counts as a peer.
    if (sender.port != static_cast<uint32_t>(localPort()))
        return false;
    // Our own broadcasts come back from our address, or from loopback.
    return sender.address == mLocalEndpoint.address || sender.address >> 24 == kLoopbackNet;
}

// Also answers our own returning ping, whose pong handleMessage then leaves out of the peer table.
// Returns true even when no reply could be queued.
bool TOSCPortManager::replyToPing(const OSC::TMessage& message)
{
    if (mOutbound.empty())
        return true;
    TOSCRingBuffer& ring = outboundQueue(kReplyQueue);
    uint8_t* buffer = ring.reserve(message.source);
    if (!buffer)
        return true;
    const String ownIdent = ident();
    OSC::TPacketWriter writer;
    writer.init(buffer, ring.slotCapacity());
    writer.beginMessage(kPongAddress, 1);
    writer.addString(ownIdent.c_str());
    if (writer.endMessage() && ring.commit(writer.length()))
        mWake.set();
    return true;
}

// Returns true for the four built-in addresses, even when their arguments are missing or refused,
// and false for the rest.
bool TOSCPortManager::handleMessage(OSC::TMessage& message)
{
    if (std::strcmp(message.address, kPingAddress) == 0)
        return replyToPing(message);
    if (std::strcmp(message.address, kPongAddress) == 0) {
        if (!message.hasArguments())
            return true;
        const char* peerIdent = message.readString();
        if (!isOwnAddress(message.source)) {
            UDP::Endpoint endpoint;
            endpoint.copy(message.source);
            mPeers.addOrUpdatePeer(peerIdent, endpoint);
        }
        return true;
    }
    if (std::strcmp(message.address, kTempoAddress) == 0) {
        if (!message.hasArguments())
            return true;
        const double tempo = message.readNumber();
        // NaN fails both comparisons and is refused too. The value is stored before the flag, so
        // whoever takes the flag reads this tempo or a later one.
        if (tempo >= kMinRemoteTempo && tempo <= kMaxRemoteTempo) {
            mTempo.store(tempo, std::memory_order_release);
            mTempoReceived.store(true, std::memory_order_release);
        }
        return true;
    }
    if (std::strcmp(message.address, kRealtimeAddress) == 0) {
        if (message.hasArguments())
            handleRealtime(message.readNumber());
        return true;
    }
    return false;
}

void TOSCPortManager::handleRealtime(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > kMaxRealtimeValue)
        return;
    const NetSyncState state = netSyncState();
    if (state != NetSyncState::FollowPeer && state != NetSyncState::ClockSync)
        return;
    switch (static_cast<int>(std::lround(value))) {
    case kRealtimeStart:
        mStartReceived.store(true, std::memory_order_release);
        // Starts the song early by the time offset counted in beats: tempo 120 and 0.5 s give
        // -(120 * 0.5 / 60) = -1. Stored before mPlaying, so a reader that sees playing sees this
        // position too.
        mSongPosition.store(-(tempo() * timeOffset() / 60.0), std::memory_order_release);
        mPlaying.store(true, std::memory_order_release);
        break;
    case kRealtimeContinue:
        mContinueReceived.store(true, std::memory_order_release);
        mPlaying.store(true, std::memory_order_release);
        break;
    case kRealtimeStop:
        mStopReceived.store(true, std::memory_order_release);
        mPlaying.store(false, std::memory_order_release);
        break;
    default: // the clock and anything else change nothing
        break;
    }
}
