#pragma once

class Engine;

// The engine's edit lock as a value, like std::scoped_lock: taken by
// EngineEditor::lockEdits, let go when the token ends (or at release). A
// token that did not get the lock (the render did not let go within the
// bound) is false, and the edit it was for changes nothing; it still lets go
// of the engine's request when it ends, so that the next edit and every new
// note find the engine free again.
//
// Threads: user-interface thread only. Tokens nest as the engine's lock
// does: an inner one is held exactly when the outermost one is, and only
// the outermost ends the edit.
class [[nodiscard]] EditLock {
public:
    EditLock() = default;
    EditLock(EditLock&& other) noexcept : mEngine(other.mEngine), mHeld(other.mHeld)
    {
        other.mEngine = nullptr;
        other.mHeld = false;
    }
    EditLock& operator=(EditLock&& other) noexcept;
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;
    ~EditLock() { release(); }

    explicit operator bool() const noexcept { return mHeld; }
    // Ends this token's part of the edit now; it then holds nothing.
    void release();

private:
    friend class EngineEditor;
    EditLock(Engine& engine, bool held) noexcept : mEngine(&engine), mHeld(held) {}

    Engine* mEngine = nullptr;
    bool mHeld = false;
};
