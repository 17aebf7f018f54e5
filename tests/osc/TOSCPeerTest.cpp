/*
 * Checks how TOSCPeerTable keeps its records and how TOSCHandlerList passes a call along. The
 * table tests add peers by identifier, then update, remove or look them up, and hold on to
 * returned pointers to tell a reused record from a new one. The handler tests use record(), whose
 * instances log their number into the Calls object passed as user data and give a fixed answer.
 * That answer decides whether dispatch() goes on to the next handler.
 */
#include "osc/TOSCPeer.h"

#include "support/OscTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

UDP::Endpoint endpointAt(uint32_t address, uint32_t port, const char* host = "")
{
    UDP::Endpoint endpoint;
    endpoint.address = address;
    endpoint.port = port;
    std::snprintf(endpoint.hostName, sizeof endpoint.hostName, "%s", host);
    return endpoint;
}

TEST(TOSCPeerTableTest, RemovedPeersStayAsInvalidRecords)
{
    TOSCPeerTable table;
    TOSCPeer* first = table.addOrUpdatePeer("alpha", endpointAt(kTestLoopback, 10001));
    ASSERT_NE(first, nullptr);
    table.removePeer("alpha");
    // The pointer stays usable after removal: the record is kept in the table, marked invalid, and
    // still counted below.
    EXPECT_FALSE(first->isValid());
    EXPECT_FALSE(first->destination().isComplete()) << "the endpoint is cleared";
    EXPECT_EQ(table.findPeer("alpha"), nullptr);

    TOSCPeer* second = table.addOrUpdatePeer("alpha", endpointAt(kTestLoopback, 10002));
    // An invalid record is not taken up again, so whoever still holds the old pointer does not
    // suddenly see the new endpoint.
    EXPECT_NE(second, first);
    EXPECT_EQ(table.count(), 2);
    EXPECT_EQ(table.findPeer("alpha"), second);
    std::vector<TOSCPeer*> peers;
    table.collectPeers(peers);
    EXPECT_EQ(peers, std::vector<TOSCPeer*>{second});
}

TEST(TOSCPeerTableTest, UpdatesKeepTheRecordAndReplaceTheEndpoint)
{
    TOSCPeerTable table;
    TOSCPeer* peer = table.addOrUpdatePeer("beta", endpointAt(kTestLoopback, 1, "old"));
    EXPECT_EQ(table.addOrUpdatePeer("beta", endpointAt(kTestLoopback, 2, "new")), peer);
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(peer->destination().port, 2u);
    EXPECT_STREQ(peer->destination().hostName, "") << "a destination has no host name";
    EXPECT_STREQ(peer->endpointCopy().hostName, "new");
}

TEST(TOSCPeerTableTest, IdentifiersCompareExactly)
{
    TOSCPeerTable table;
    table.addOrUpdatePeer("Gamma", endpointAt(kTestLoopback, 1));
    EXPECT_EQ(table.findPeer("gamma"), nullptr);
    EXPECT_EQ(table.findPeer("Gamm"), nullptr);
    EXPECT_EQ(table.findPeer("Gamma1"), nullptr);
    EXPECT_NE(table.findPeer("Gamma"), nullptr);
}

TEST(TOSCPeerTableTest, GrowsOnlyToItsLimit)
{
    TOSCPeerTable table;
    for (int i = 0; i < kMaxPeerRecords; ++i)
        ASSERT_NE(table.addOrUpdatePeer(("peer" + std::to_string(i)).c_str(), endpointAt(kTestLoopback, 1000 + i)),
                  nullptr);
    EXPECT_EQ(table.addOrUpdatePeer("one too many", endpointAt(kTestLoopback, 1)), nullptr);
    EXPECT_EQ(table.count(), kMaxPeerRecords);
    // Known peers are still updated.
    EXPECT_NE(table.addOrUpdatePeer("peer3", endpointAt(kTestLoopback, 2)), nullptr);

    const std::string longIdent(kMaxIdentLength + 50, 'x');
    TOSCPeerTable other;
    TOSCPeer* peer = other.addOrUpdatePeer(longIdent.c_str(), endpointAt(kTestLoopback, 1));
    ASSERT_NE(peer, nullptr);
    // Longer identifiers are cut, not refused.
    EXPECT_EQ(peer->ident.length(), kMaxIdentLength);
}

TEST(TOSCPeerTableTest, ListenersHearOfAdditionsAndUpdatesOnly)
{
    TOSCPeerTable table;
    int heard = 0;
    table.changeListeners().add(
        [](void* user, TOSCPeerTable&) {
            // The callback cannot capture, so the counter travels as user data.
            ++*static_cast<int*>(user);
            return true;
        },
        &heard);
    table.addOrUpdatePeer("a", endpointAt(kTestLoopback, 1));
    table.addOrUpdatePeer("a", endpointAt(kTestLoopback, 2));
    table.removePeer("a");
    EXPECT_EQ(heard, 2);
}

struct Calls {
    std::vector<int> order;
};

// Each pair of arguments yields a function of its own, so the list can hold several that differ
// only in number and answer.
template <int Id, bool Answer>
bool record(void* user, int&)
{
    static_cast<Calls*>(user)->order.push_back(Id);
    return Answer;
}

TEST(TOSCHandlerListTest, DispatchStopsAtTheFirstHandlerThatTakesIt)
{
    TOSCHandlerList<int> list;
    Calls calls;
    list.add(&record<1, false>, &calls);
    list.add(nullptr, &calls);
    list.add(&record<2, true>, &calls);
    list.add(&record<3, true>, &calls);
    int argument = 0;
    list.dispatch(argument);
    // 1 answers false and passes on, the null entry is skipped and 2 answers true, so 3 is not
    // reached.
    EXPECT_EQ(calls.order, (std::vector<int>{1, 2}));

    Calls other;
    list.add(&record<2, true>, &other);
    // Removal takes function and user data together, so this is the entry logging into calls. The
    // same function registered for the other object comes after 3, which takes the call first.
    list.remove(&record<2, true>, &calls);
    calls.order.clear();
    list.dispatch(argument);
    EXPECT_EQ(calls.order, (std::vector<int>{1, 3}));
    EXPECT_EQ(list.count(), 4);
}

} // namespace
