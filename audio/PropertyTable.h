#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace audio {

// Bucket of a property name: the bytes XOR-ed in, each shifted left by its
// position mod 4, masked to the table.
uint32_t propertyNameHash(uint32_t mask, const char* name);
bool propertyNameEqual(const char* a, const char* b);

constexpr uint32_t kPropertyTableBuckets = 32;

// A chained hash table from constant names to values. Keys are not copied:
// they must outlive the table (the tables hold string literals). A later
// insert of the same name hides the earlier one. The table doubles its
// buckets when it is three quarters full.
template <typename Value>
class PropertyTable {
public:
    struct Node {
        Node* next;
        const char* key;
        Value value;
    };

    explicit PropertyTable(uint32_t buckets = kPropertyTableBuckets) : mBuckets(buckets, nullptr) {}
    ~PropertyTable() { clear(); }
    PropertyTable(const PropertyTable&) = delete;
    PropertyTable& operator=(const PropertyTable&) = delete;

    void insert(const char* key, Value value)
    {
        uint32_t b = propertyNameHash(mask(), key);
        mBuckets[b] = new Node{mBuckets[b], key, std::move(value)};
        ++mCount;
        if (mCount >= bucketCount() * 75 / 100)
            grow();
    }

    Value* lookup(const char* key)
    {
        for (Node* n = mBuckets[propertyNameHash(mask(), key)]; n; n = n->next)
            if (propertyNameEqual(n->key, key))
                return &n->value;
        return nullptr;
    }

    // Iteration: next(nullptr) gives the first node, then each following one.
    Node* next(Node* node)
    {
        if (node && node->next)
            return node->next;
        uint32_t b = node ? mCursor + 1 : 0;
        for (; b < bucketCount(); ++b) {
            mCursor = b;
            if (mBuckets[b])
                return mBuckets[b];
        }
        return nullptr;
    }

    bool remove(const char* key)
    {
        for (Node** at = &mBuckets[propertyNameHash(mask(), key)]; *at; at = &(*at)->next) {
            if (propertyNameEqual((*at)->key, key)) {
                Node* gone = *at;
                *at = gone->next;
                delete gone;
                --mCount;
                return true;
            }
        }
        return false;
    }

    void clear()
    {
        for (Node*& head : mBuckets)
            while (head) {
                Node* gone = head;
                head = gone->next;
                delete gone;
            }
        mCount = 0;
    }

    uint32_t bucketCount() const { return uint32_t(mBuckets.size()); }
    uint32_t size() const { return mCount; }

private:
    uint32_t mask() const { return bucketCount() - 1; }

    void grow()
    {
        std::vector<Node*> old(bucketCount() * 2, nullptr);
        old.swap(mBuckets);
        // Re-link the nodes in the old table's iteration order.
        std::vector<Node*> order;
        order.reserve(mCount);
        for (Node* head : old)
            for (Node* n = head; n; n = n->next)
                order.push_back(n);
        // Reverse order keeps a later registration of a name in front.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            Node* n = *it;
            uint32_t b = propertyNameHash(mask(), n->key);
            n->next = mBuckets[b];
            mBuckets[b] = n;
        }
    }

    std::vector<Node*> mBuckets;
    uint32_t mCount = 0;
    uint32_t mCursor = 0;
};

} // namespace audio
