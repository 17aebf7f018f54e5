#pragma once

#include "gp/Event.h"
#include "gp/SettingsStore.h"
#include "gp/String.h"
#include "gp/Thread.h"
#include "osc/OSCPacket.h"
#include "osc/TOSCHandlerList.h"
#include "osc/TOSCPeer.h"
#include "osc/TOSCRingBuffer.h"
#include "osc/TOSCTimeSync.h"
#include "osc/UDP.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Sizes of the queues and buffers.
constexpr int kOutboundQueueCount = 2;
constexpr int kOutboundQueueSlots = 128;
constexpr size_t kOutboundSlotBytes = 256;
constexpr int kInboundQueueSlots = 256;
constexpr size_t kReceiveBufferBytes = 4096;
constexpr int kSettingsTargetCount = 8;
// How often the service thread looks at the queues and the clock when
// nothing wakes it.
constexpr int kServicePeriodMs = 10;

// Tempi outside this range from the network are ignored.
constexpr double kMinRemoteTempo = 1.0;
constexpr double kMaxRemoteTempo = 999.0;

// Which queue carries what: replies from the dispatching thread, and what
// the user's side sends.
enum OscQueue : int { kReplyQueue = 0, kUserQueue = 1 };

// How tempo and transport follow other instances.
enum class NetSyncState : int32_t {
    Off = 0,
    ClockMaster = 1,
    FollowPeer = 2,
    SecondSync = 3,
    ClockSync = 4,
};

// MIDI real-time status bytes carried by "/__REALTIME".
enum RealtimeStatus : int { kRealtimeClock = 248, kRealtimeStart = 250, kRealtimeContinue = 251, kRealtimeStop = 252 };

// What a manager is built with.
struct TOSCPortManagerConfig {
    String baseName = "Gustwhirler";
    int32_t localPort = 10000;
    // Pings go to this address on consecutive ports from the first target port.
    uint32_t broadcastAddress = UDP::kBroadcastAddress;
    uint32_t firstTargetPort = 10000;
    int broadcastTargetCount = 8;
    double timeOffset = 0.0;
    // Where readSettings reads; null reads nothing.
    SettingsStoreBase* settings = nullptr;
};

// The one OSC endpoint of an instance: its identifier and port, the peers it
// has found, its queues and threads, the tempo and transport others send and
// the common clock.
class TOSCPortManager {
public:
    explicit TOSCPortManager(const TOSCPortManagerConfig& config = {});
    ~TOSCPortManager();
    TOSCPortManager(const TOSCPortManager&) = delete;
    TOSCPortManager& operator=(const TOSCPortManager&) = delete;

    bool init();
    bool isInitialised() const { return mInitialised; }
    // Opens the socket on the local port and starts the threads.
    bool start();
    // Ends the threads and closes the socket.
    void stop();
    bool isSocketOpen() const { return mSocket.load(std::memory_order_acquire) != nullptr; }
    // start and stop set and clear it; while it is clear nothing is queued
    // or received.
    void setRunning(bool running) { mRunning.store(running, std::memory_order_release); }
    bool isRunning() const { return mRunning.load(std::memory_order_acquire); }

    void setIdent(const char* text);
    String ident() const;
    void setLocalPort(int32_t port) { mLocalPort.store(port, std::memory_order_release); }
    int32_t localPort() const { return mLocalPort.load(std::memory_order_acquire); }
    const UDP::Endpoint& localEndpoint() const { return mLocalEndpoint; }
    String localAddressText() const { return mLocalEndpoint.toText(); }
    void setTimeOffset(double seconds);
    double timeOffset() const { return mTimeOffset.load(std::memory_order_acquire); }
    void setTimeMaster(TOSCPeer* peer);
    TOSCPeer* timeMaster() const { return mTimeMaster.load(std::memory_order_acquire); }
    void setNetSyncState(NetSyncState state) { mNetSyncState.store(static_cast<int32_t>(state)); }
    NetSyncState netSyncState() const { return static_cast<NetSyncState>(mNetSyncState.load()); }
    std::pair<uint32_t, uint32_t> targetPortRange() const;
    const std::vector<UDP::Endpoint>& broadcastTargets() const { return mBroadcastTargets; }

    // Queues one bundle of float arguments for the peer, its time tag delay
    // seconds ahead; false when nothing was queued.
    bool sendToPeer(int queue, TOSCPeer* peer, const char* address, double delaySeconds, int count,
                    const float* values);
    void ping();
    uint64_t timeTagAfter(double delaySeconds) const;

    TOSCHandlerList<OSC::TRawPacket>& rawPacketHandlers() { return mRawPacketHandlers; }
    TOSCHandlerList<OSC::TMessage>& messageHandlers() { return mMessageHandlers; }
    TOSCPeerTable& peers() { return mPeers; }
    TOSCTimeSync& timeSync() { return mTimeSync; }
    TOSCRingBuffer& outboundQueue(int index) { return *mOutbound[static_cast<size_t>(index)]; }
    int outboundQueueCount() const { return static_cast<int>(mOutbound.size()); }

    // Remote tempo and transport.
    double tempo() const { return mTempo.load(std::memory_order_acquire); }
    bool isPlaying() const { return mPlaying.load(std::memory_order_acquire); }
    double songPosition() const { return mSongPosition.load(std::memory_order_acquire); }
    bool followsRemoteClock() const { return mFollowRemoteClock.load(std::memory_order_acquire); }
    void setFollowRemoteClock(bool on) { mFollowRemoteClock.store(on, std::memory_order_release); }
    // Each returns its flag and clears it.
    bool takeTempoReceived() { return mTempoReceived.exchange(false); }
    bool takeStartReceived() { return mStartReceived.exchange(false); }
    bool takeStopReceived() { return mStopReceived.exchange(false); }
    bool takeContinueReceived() { return mContinueReceived.exchange(false); }

    // The receive thread's loop over what waits on the socket.
    static void receivePackets(void* self);
    // The first message handler.
    static bool handleInternalMessage(void* self, OSC::TMessage& message);
    bool readSettings();

    // The service thread's work, callable from any one thread when no
    // service thread runs: dispatches what was received, sends what was
    // queued and keeps the slave's clock. Counts the packets refused as malformed.
    void serviceOnce();
    int malformedPackets() const { return mMalformedPackets.load(std::memory_order_acquire); }

private:
    class ServiceThread : public Thread {
    public:
        explicit ServiceThread(TOSCPortManager& manager) : mManager(manager) {}
        void run() override;

    private:
        TOSCPortManager& mManager;
    };

    void makeDefaultIdent();
    void dispatchInbound();
    void sendOutbound();
    void receiveLoop();
    bool handleMessage(OSC::TMessage& message);
    bool replyToPing(const OSC::TMessage& message);
    void handleRealtime(double value);
    bool isOwnAddress(const UDP::Endpoint& sender) const;

    TOSCPortManagerConfig mConfig;
    mutable OSCLock mIdentLock;
    String mIdent;
    std::atomic<int32_t> mLocalPort;
    UDP::Endpoint mLocalEndpoint;
    std::atomic<UDP::Socket*> mSocket{nullptr};
    bool mInitialised = false;
    std::atomic<bool> mRunning{false};
    TOSCRing<OSC::TPacketReader*> mInbound{kInboundQueueSlots};
    std::vector<std::unique_ptr<TOSCRingBuffer>> mOutbound;
    TOSCPeerTable mPeers;
    std::vector<UDP::Endpoint> mBroadcastTargets;
    TOSCHandlerList<OSC::TRawPacket> mRawPacketHandlers;
    TOSCHandlerList<OSC::TMessage> mMessageHandlers;
    TOSCTimeSync mTimeSync;

    std::atomic<double> mTempo{120.0};
    std::atomic<bool> mPlaying{false};
    std::atomic<double> mSongPosition{0.0};
    std::atomic<double> mTimeOffset{0.0};
    std::atomic<TOSCPeer*> mTimeMaster{nullptr};
    std::atomic<bool> mTempoReceived{false};
    std::atomic<bool> mStartReceived{false};
    std::atomic<bool> mStopReceived{false};
    std::atomic<bool> mContinueReceived{false};
    std::atomic<bool> mFollowRemoteClock{false};
    std::atomic<int32_t> mNetSyncState{0};
    std::atomic<int> mMalformedPackets{0};

    Event mWake;
    std::unique_ptr<ServiceThread> mService;
};
