/*
 * Checks the name hash, the name comparison and the table keyed by names. The table cases insert
 * past the growth threshold, so every key must still be found, and duplicates must keep their
 * order, once the bucket count has changed.
 */
#include "audio/PropertyTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace audio;

TEST(PropertyTable, HashXorsShiftedBytes)
{
    // Each byte is shifted left by its position before the XOR: 97 ^ (98 << 1) ^ (99 << 2) is 297,
    // and the mask 31 leaves 9 of it.
    EXPECT_EQ(propertyNameHash(31, "abc"), 297u & 31u);
    EXPECT_EQ(propertyNameHash(1023, "abc"), 297u);
    EXPECT_EQ(propertyNameHash(31, ""), 0u);
    // Bytes above 0x7F count as negative values widened to 32 bits.
    EXPECT_EQ(propertyNameHash(0xFFFFFFFFu, "\xFF"), 0xFFFFFFFFu);
}

TEST(PropertyTable, EqualityTreatsNullsAndPointers)
{
    const char* a = "SampleRate";
    EXPECT_TRUE(propertyNameEqual(a, a));
    EXPECT_TRUE(propertyNameEqual(nullptr, nullptr));
    EXPECT_FALSE(propertyNameEqual(a, nullptr));
    EXPECT_TRUE(propertyNameEqual(a, std::string("SampleRate").c_str()));
    EXPECT_FALSE(propertyNameEqual(a, "samplerate"));
}

TEST(PropertyTable, GrowsAtThreeQuartersAndFindsEveryKey)
{
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i)
        names.push_back("Name" + std::to_string(i));
    PropertyTable<int> table;
    for (int i = 0; i < 23; ++i)
        table.insert(names[i].c_str(), i);
    // Twenty-four entries are three quarters of 32 buckets, so 23 still fit and the next insert
    // doubles the count.
    EXPECT_EQ(table.bucketCount(), 32u);
    table.insert(names[23].c_str(), 23);
    EXPECT_EQ(table.bucketCount(), 64u);
    for (int i = 24; i < 100; ++i)
        table.insert(names[i].c_str(), i);
    for (int i = 0; i < 100; ++i) {
        int* v = table.lookup(names[i].c_str());
        ASSERT_NE(v, nullptr) << names[i];
        EXPECT_EQ(*v, i);
    }
    EXPECT_EQ(table.lookup("Missing"), nullptr);
}

TEST(PropertyTable, LaterInsertHidesEarlierAlsoAfterGrowth)
{
    PropertyTable<int> table;
    table.insert("Latency", 1);
    table.insert("Latency", 2);
    EXPECT_EQ(*table.lookup("Latency"), 2);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back("N" + std::to_string(i));
    for (auto& n : names)
        table.insert(n.c_str(), 0);
    EXPECT_EQ(*table.lookup("Latency"), 2);
    // The 42 inserts have crossed the growth threshold by now; remove() takes only the newest
    // duplicate, which uncovers the value 1 again.
    EXPECT_TRUE(table.remove("Latency"));
    EXPECT_EQ(*table.lookup("Latency"), 1);
}

TEST(PropertyTable, IterationVisitsEveryNodeOnce)
{
    PropertyTable<int> table;
    const char* keys[] = {"a", "b", "abc", "DeviceName", "PortDescription"};
    for (int i = 0; i < 5; ++i)
        table.insert(keys[i], i);
    int seen = 0, sum = 0;
    for (auto* n = table.next(nullptr); n; n = table.next(n)) {
        ++seen;
        sum += n->value;
    }
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(sum, 10);
    // Each pass restarts from null, because a node that was just removed can't be used to step on.
    while (auto* n = table.next(nullptr))
        table.remove(n->key);
    EXPECT_EQ(table.size(), 0u);
}
