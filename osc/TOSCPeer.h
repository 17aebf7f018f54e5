#pragma once

#include "gp/String.h"
#include "osc/OSCLock.h"
#include "osc/TOSCHandlerList.h"
#include "osc/UDP.h"

#include <atomic>
#include <memory>
#include <vector>

// Records beyond this many are refused, so that replies from anyone on the
// network cannot grow the table without bound.
constexpr int kMaxPeerRecords = 64;
// Longer identifiers are cut to this length; a reply carrying one fits a queue slot.
constexpr int kMaxIdentLength = 127;

// One remote instance. Records live as long as the table; removal marks them
// invalid.
class TOSCPeer {
public:
    explicit TOSCPeer(const char* peerIdent) : ident(peerIdent) {}

    // The address and port to send to (host name left empty).
    UDP::Endpoint destination();
    // Address, port and host name.
    UDP::Endpoint endpointCopy();
    bool isValid() const { return valid.load(std::memory_order_acquire); }

    std::atomic<bool> valid{false};
    const String ident;

private:
    friend class TOSCPeerTable;
    UDP::Endpoint mEndpoint;
    OSCLock mLock;
};

// The known remote instances in the order they were learnt, with listeners
// told of every addition or update.
class TOSCPeerTable {
public:
    // Adds a peer or updates the valid one with this identifier; the
    // listeners run under the table's lock. Null when the table is full.
    TOSCPeer* addOrUpdatePeer(const char* ident, const UDP::Endpoint& endpoint);
    void removePeer(const char* ident);
    TOSCPeer* findPeer(const char* ident);
    // For callers that hold the table's lock.
    TOSCPeer* findPeerUnlocked(const char* ident);
    void collectPeers(std::vector<TOSCPeer*>& out);
    // Records, removed ones included.
    int count();

    OSCLock& lock() { return mLock; }
    TOSCHandlerList<TOSCPeerTable>& changeListeners() { return mChangeListeners; }

private:
    std::vector<std::unique_ptr<TOSCPeer>> mPeers;
    OSCLock mLock;
    TOSCHandlerList<TOSCPeerTable> mChangeListeners;
};
