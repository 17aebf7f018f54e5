#pragma once

#include "platform/X11Display.h"
#include "vgl/Geometry.h"

#include <cstdint>
#include <string_view>

// The drawing object a window hands to its paint handlers, and the GUI
// library's one-time set-up.
namespace vgl {

class Picture;

class DrawContext {
public:
    // Starts drawing on a window; the paint area is the part to repaint
    // (empty outside a paint).
    void begin(platform::X11WindowId window, const Rect& paintArea, bool painting);
    platform::X11WindowId end();

    bool isDrawing() const { return mWindow != 0; }
    bool isPainting() const { return mPainting; }
    const Rect& paintArea() const { return mPaintArea; }
    platform::X11WindowId window() const { return mWindow; }

    // During a paint, copies the paint area of the picture to the same place
    // of the window; an empty paint area copies the whole picture.
    void copyPicture(const Picture& picture);
    // While drawing (in a paint or between a window's beginDraw and endDraw),
    // copies one area of the picture to the same place of the window.
    void copyPictureRect(const Picture& picture, const Rect& area);

private:
    platform::X11WindowId mWindow = 0;
    Rect mPaintArea;
    bool mPainting = false;
};

// Set-up steps of the GUI library, each once; the exit steps undo them.
bool registerWindowClasses();
void unregisterWindowClasses();
bool windowClassesRegistered();
bool initStandardCursors();
void exitStandardCursors();
// Connects to the X server named by $DISPLAY when no connection is open;
// false when none can be had (the library then runs without windows).
bool ensureDisplay();

int compareTextNoCase(std::string_view a, std::string_view b);
int compareMbcs(std::string_view a, std::string_view b, bool doubleByte);

} // namespace vgl
