/*
 * Stores an instrument's labels by position and its user values by key. Lookups answer pointers
 * into the vectors, so a later append or clear can leave them dangling.
 */
#include "Engine/Model/OwningLists.h"

#include <cstring>

const String* StringList::at(int i) const
{
    return i >= 0 && i < count() ? &mItems[static_cast<size_t>(i)] : nullptr;
}

void StringList::append(const String& value)
{
    // A full list drops the label silently.
    if (count() < kMaxEntries)
        mItems.push_back(value);
}

bool StringList::set(int i, const String& value)
{
    if (i < 0 || i >= kMaxEntries)
        return false;
    // Setting label 3 in a list of one adds empty labels 1 to 3 first.
    while (count() <= i)
        mItems.emplace_back("");
    mItems[static_cast<size_t>(i)] = value;
    return true;
}

const UserDataEntry* ObjectList::at(int i) const
{
    return i >= 0 && i < count() ? &mItems[static_cast<size_t>(i)] : nullptr;
}

UserDataEntry* ObjectList::findEntry(const char* key)
{
    for (UserDataEntry& e : mItems) {
        // A null key is treated as the empty key, here and when an entry is added.
        if (std::strcmp(e.key.c_str(), key ? key : "") == 0)
            return &e;
    }
    return nullptr;
}

const UserDataEntry* ObjectList::find(const char* key) const
{
    return const_cast<ObjectList*>(this)->findEntry(key);
}

void ObjectList::setFloat(const char* key, float value)
{
    if (UserDataEntry* e = findEntry(key)) {
        e->value = value;
        return;
    }
    UserDataEntry e;
    e.key = String(key ? key : "");
    e.value = value;
    e.text = UserDataEntry::kFloatMarker;
    mItems.push_back(std::move(e));
}

void ObjectList::setString(const char* key, const char* text)
{
    if (UserDataEntry* e = findEntry(key)) {
        // Replacing the marker text turns a float entry into a text entry, though its value stays
        // stored.
        e->text = text ? text : "";
        return;
    }
    UserDataEntry e;
    e.key = String(key ? key : "");
    e.text = text ? text : "";
    mItems.push_back(std::move(e));
}
