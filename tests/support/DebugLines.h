#pragma once

#include "platform/UserMessages.h"

#include <mutex>
#include <string>
#include <vector>

// While one lives, what the program writes to its debug output (the lines a
// user sees on the terminal) is kept here instead, from any thread. One at a
// time.
class DebugLines {
public:
    DebugLines()
    {
        clear();
        mPrevious = platform::setDebugOutputSink(keep);
    }
    ~DebugLines() { platform::setDebugOutputSink(mPrevious); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> hold(lock());
        return kept();
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(lock());
        kept().clear();
    }

private:
    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& kept()
    {
        static std::vector<std::string> k;
        return k;
    }
    static void keep(const char* text)
    {
        std::lock_guard<std::mutex> hold(lock());
        kept().emplace_back(text);
    }

    platform::DebugOutputSink mPrevious = nullptr;
};
