#pragma once

#include "vgl/Control.h"

class EngineEditor;

namespace dorvel {

class KeyboardForm;

// The common base of the keyboard form's two thin strips.
class KeyStripControl : public vgl::Control {
public:
    void attach(vgl::Form* owner) override;
    void detach() override;
    // The keyboard form binds the strip: it paints the strip's content.
    void bindTo(KeyboardForm* form, EngineEditor* engine);
    void unbind() { bindTo(nullptr, nullptr); }

    bool attached() const { return mAttached; }
    EngineEditor* engine() const { return mEngine; }
    KeyboardForm* keyboardForm() const { return mKeyboardForm; }

private:
    bool mAttached = false;
    EngineEditor* mEngine = nullptr;
    KeyboardForm* mKeyboardForm = nullptr;
};

// The strip along the keys' lower edge that marks every zone's root key.
class RootKeyEditor : public KeyStripControl {
public:
    static constexpr const char* kKindName = "RootKeyEditor";
    static void registerKind();
    void draw(vgl::Picture& picture) override;
};

// The strip above the keys that shows every zone's key range.
class ZoneEditor : public KeyStripControl {
public:
    static constexpr const char* kKindName = "ZoneEditor";
    static void registerKind();
    void draw(vgl::Picture& picture) override;
};

} // namespace dorvel
