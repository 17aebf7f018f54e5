/*
 * Keeps a table of named peers and their network endpoints, shared between threads. Removal only
 * marks a record invalid and clears its endpoint; nothing here erases one, so handed-out pointers
 * stay good while the table lives. Where both locks are needed, the table's is taken before the
 * peer's.
 */
#include "osc/TOSCPeer.h"

#include <cstring>

UDP::Endpoint TOSCPeer::destination()
{
    OSCLockGuard guard(mLock);
    UDP::Endpoint copy;
    copy.copy(mEndpoint);
    return copy;
}

UDP::Endpoint TOSCPeer::endpointCopy()
{
    OSCLockGuard guard(mLock);
    return mEndpoint;
}

TOSCPeer* TOSCPeerTable::addOrUpdatePeer(const char* ident, const UDP::Endpoint& endpoint)
{
    const std::string name(ident ? ident : "", ident ? strnlen(ident, kMaxIdentLength) : 0);
    OSCLockGuard guard(mLock);
    TOSCPeer* peer = findPeerUnlocked(name.c_str());
    if (!peer) {
        if (static_cast<int>(mPeers.size()) >= kMaxPeerRecords)
            return nullptr;
        // Each record is allocated on its own, so growing the vector does not move existing peers.
        // Removed records still count towards the limit, and a returning name gets a new one.
        mPeers.push_back(std::make_unique<TOSCPeer>(name.c_str()));
        peer = mPeers.back().get();
    }
    {
        OSCLockGuard peerGuard(peer->mLock);
        peer->mEndpoint = endpoint;
    }
    // Set after the endpoint is stored, so a new peer is not marked valid without its address.
    peer->valid.store(true, std::memory_order_release);
    // Listeners run with the table's lock still held.
    mChangeListeners.dispatch(*this);
    return peer;
}

void TOSCPeerTable::removePeer(const char* ident)
{
    OSCLockGuard guard(mLock);
    TOSCPeer* peer = findPeerUnlocked(ident);
    if (!peer)
        return;
    {
        OSCLockGuard peerGuard(peer->mLock);
        peer->mEndpoint.clear();
    }
    peer->valid.store(false, std::memory_order_release);
}

TOSCPeer* TOSCPeerTable::findPeer(const char* ident)
{
    OSCLockGuard guard(mLock);
    return findPeerUnlocked(ident);
}

TOSCPeer* TOSCPeerTable::findPeerUnlocked(const char* ident)
{
    const char* wanted = ident ? ident : "";
    const size_t length = std::strlen(wanted);
    for (const auto& peer : mPeers)
        if (peer->isValid() && static_cast<size_t>(peer->ident.length()) == length &&
            std::memcmp(peer->ident.c_str(), wanted, length) == 0)
            return peer.get();
    return nullptr;
}

void TOSCPeerTable::collectPeers(std::vector<TOSCPeer*>& out)
{
    OSCLockGuard guard(mLock);
    // Appends to out without clearing it first.
    for (const auto& peer : mPeers)
        if (peer->isValid())
            out.push_back(peer.get());
}

int TOSCPeerTable::count()
{
    OSCLockGuard guard(mLock);
    // Includes removed records, unlike collectPeers.
    return static_cast<int>(mPeers.size());
}
