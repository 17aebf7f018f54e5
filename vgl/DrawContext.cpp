/*
 * Sends parts of a picture to an X11 window and keeps the library's set-up flags. Between begin
 * and end a DrawContext holds the target window and paint area; both copy methods clip their area
 * to the picture, hand what is left to the display's putImage, and quietly return when there is no
 * window, display or pixels. The two flags are shared by the whole process and only record that a
 * step ran. The text comparisons use no state.
 */
#include "vgl/DrawContext.h"

#include "vgl/Picture.h"

#include <cctype>

namespace vgl {

namespace {
bool gClassesRegistered = false;
bool gCursorsLoaded = false;
} // namespace

void DrawContext::begin(platform::X11WindowId window, const Rect& paintArea, bool painting)
{
    mWindow = window;
    mPaintArea = paintArea;
    mPainting = painting;
}

platform::X11WindowId DrawContext::end()
{
    // The window is saved before the reset; after that both copy methods return at once until the
    // next begin.
    const platform::X11WindowId window = mWindow;
    mWindow = 0;
    mPaintArea = Rect{};
    mPainting = false;
    return window;
}

void DrawContext::copyPicture(const Picture& picture)
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!mPainting || !mWindow || !display || !picture.pixels())
        return;
    Rect area = mPaintArea;
    if (area.x2 == 0 || area.y2 == 0)
        area = Rect{0, 0, picture.width(), picture.height()};
    // A paint area from 10,20 to 700,500 over a 640 x 480 picture becomes 10,20 to 640,480, so 630
    // x 460 pixels are sent.
    area = area.intersected(Rect{0, 0, picture.width(), picture.height()});
    if (area.isEmpty())
        return;
    display->putImage(mWindow, picture.pixels(), picture.width(), picture.width(), picture.height(), area.x1, area.y1,
                      area.x1, area.y1, static_cast<int32_t>(area.width()), static_cast<int32_t>(area.height()));
}

void DrawContext::copyPictureRect(const Picture& picture, const Rect& area)
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!mWindow || !display || !picture.pixels())
        return;
    const Rect r = area.intersected(Rect{0, 0, picture.width(), picture.height()});
    if (r.isEmpty())
        return;
    display->putImage(mWindow, picture.pixels(), picture.width(), picture.width(), picture.height(), r.x1, r.y1, r.x1,
                      r.y1, static_cast<int32_t>(r.width()), static_cast<int32_t>(r.height()));
}

bool registerWindowClasses()
{
    // X has no window classes: the window kinds are ours. Registering only
    // marks them usable, once.
    gClassesRegistered = true;
    return true;
}

void unregisterWindowClasses()
{
    gClassesRegistered = false;
}

bool windowClassesRegistered()
{
    return gClassesRegistered;
}

bool initStandardCursors()
{
    // The server creates the cursors with the connection.
    gCursorsLoaded = true;
    return true;
}

void exitStandardCursors()
{
    gCursorsLoaded = false;
}

bool ensureDisplay()
{
    return platform::X11Display::instance() || platform::X11Display::open(nullptr);
}

// When one text is the start of the other, the longer one sorts last: "ab" against "abc" gives
// -67, the negated code of 'C'.
int compareTextNoCase(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // toupper is undefined for negative values other than EOF, so bytes from 0x80 up have to
        // go through unsigned char.
        const int ca = std::toupper(static_cast<unsigned char>(a[i]));
        const int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca - cb;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -std::toupper(static_cast<unsigned char>(b[n]))
                               : std::toupper(static_cast<unsigned char>(a[n]));
}

int compareMbcs(std::string_view a, std::string_view b, bool doubleByte)
{
    if (!doubleByte)
        return compareTextNoCase(a, b);
    // Raw byte values decide here and case counts: "a" against "B" gives 1, while
    // compareTextNoCase gives -1.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

} // namespace vgl
