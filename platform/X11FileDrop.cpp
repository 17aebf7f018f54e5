/*
 * Runs one drag at a time as a small state machine fed with X events. An enter message records
 * source, target and whether a URI list is offered; position messages store the pointer and are
 * answered with a status; the drop requests the selection. The text comes later in a separate
 * SelectionNotify, so source and target must outlive the drop message. Replies go to the recorded
 * source, so they are sent before reset() clears it.
 */
#include "platform/X11FileDrop.h"

#include "platform/UriList.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

namespace {

// The protocol version we speak; sources of versions 3 to 5 are served.
constexpr long kXdndVersion = 5;
constexpr int32_t kMinSourceVersion = 3;
// A dropped list longer than this (in 32-bit units of the property) is cut.
constexpr long kMaxListLongs = 1 << 18;

Display* xdisplay(void* d)
{
    return static_cast<Display*>(d);
}

} // namespace

// The display is borrowed: it must be open here and stay open while the object is used. Passing
// False makes the server create an atom it does not know yet.
X11FileDrop::X11FileDrop(void* display) : mDisplay(display)
{
    Display* d = xdisplay(display);
    mAware = XInternAtom(d, "XdndAware", False);
    mEnter = XInternAtom(d, "XdndEnter", False);
    mPosition = XInternAtom(d, "XdndPosition", False);
    mStatus = XInternAtom(d, "XdndStatus", False);
    mLeave = XInternAtom(d, "XdndLeave", False);
    mDrop = XInternAtom(d, "XdndDrop", False);
    mFinished = XInternAtom(d, "XdndFinished", False);
    mSelection = XInternAtom(d, "XdndSelection", False);
    mTypeList = XInternAtom(d, "XdndTypeList", False);
    mUriList = XInternAtom(d, "text/uri-list", False);
    mActionCopy = XInternAtom(d, "XdndActionCopy", False);
    // The property on our own window into which the source writes the list.
    mProperty = XInternAtom(d, "GW_XDND_FILES", False);
}

void X11FileDrop::setTarget(X11WindowId window, bool accept)
{
    Display* d = xdisplay(mDisplay);
    if (accept) {
        // Xlib takes format 32 data as an array of longs, even where a long has 64 bits, so the
        // value must be an Atom and not a 32-bit integer.
        const Atom version = kXdndVersion;
        XChangeProperty(d, window, mAware, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
    } else {
        XDeleteProperty(d, window, mAware);
    }
    XSync(d, False);
}

void X11FileDrop::reset()
{
    mSource = 0;
    mTarget = 0;
    mOffersUriList = false;
}

void X11FileDrop::handleClientMessage(void* xevent)
{
    const XClientMessageEvent& message = static_cast<XEvent*>(xevent)->xclient;
    if (message.format != 32)
        return;
    const auto source = static_cast<X11WindowId>(message.data.l[0]);
    if (message.message_type == mEnter) {
        // Clearing first means that a source of too old a version leaves mSource at 0, and its
        // later messages are ignored.
        reset();
        // The version is in the top byte and bit 0 flags a longer type list: 0x05000001 gives
        // version 5 with the list on the source window.
        const auto version = static_cast<int32_t>((static_cast<unsigned long>(message.data.l[1]) >> 24) & 0xff);
        if (version < kMinSourceVersion)
            return;
        mSource = source;
        mTarget = message.window;
        if (message.data.l[1] & 1) {
            // More than three types: the full list is on the source window.
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(xdisplay(mDisplay), source, mTypeList, 0, 1024, False, XA_ATOM, &type, &format,
                                   &count, &after, &data)
                    == Success
                && data && format == 32) {
                const auto* types = reinterpret_cast<const unsigned long*>(data);
                mOffersUriList = std::find(types, types + count, mUriList) != types + count;
            }
            if (data)
                XFree(data);
        } else {
            for (int i = 2; i < 5; ++i)
                mOffersUriList = mOffersUriList || static_cast<Atom>(message.data.l[i]) == mUriList;
        }
        return;
    }
    // After reset() mSource is 0, so a message naming window 0 would otherwise match an idle
    // state.
    if (source == 0 || source != mSource)
        return;
    if (message.message_type == mPosition) {
        const auto packed = static_cast<unsigned long>(message.data.l[2]);
        // x is in the high half and y in the low one, both signed: 0x0064fff6 gives x 100, y -10.
        mRootX = static_cast<int16_t>(packed >> 16);
        mRootY = static_cast<int16_t>(packed & 0xffff);
        sendStatus(mOffersUriList);
        return;
    }
    if (message.message_type == mLeave) {
        reset();
        return;
    }
    if (message.message_type == mDrop) {
        if (!mOffersUriList) {
            // The source waits for a finished message even when nothing is taken.
            sendFinished(false);
            reset();
            return;
        }
        XConvertSelection(xdisplay(mDisplay), mSelection, mUriList, mProperty, mTarget,
                          static_cast<Time>(message.data.l[2]));
        XFlush(xdisplay(mDisplay));
    }
}

// False leaves out untouched, either because the answer is not for this drag or because it named
// no usable file.
bool X11FileDrop::handleSelectionNotify(void* xevent, NativeEvent& out)
{
    const XSelectionEvent& answer = static_cast<XEvent*>(xevent)->xselection;
    if (answer.selection != mSelection || mSource == 0 || answer.requestor != mTarget)
        return false;
    Display* d = xdisplay(mDisplay);
    std::string text;
    // None means the source could not convert the selection; text then stays empty.
    if (answer.property != None) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, mTarget, mProperty, 0, kMaxListLongs, True, AnyPropertyType, &type, &format, &count,
                               &after, &data)
                == Success
            && data && format == 8)
            text.assign(reinterpret_cast<const char*>(data), count);
        if (data)
            XFree(data);
    }
    char host[256] = {};
    // One byte less than the buffer keeps the last zero, so a cut name is still terminated.
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    std::vector<std::string> files = filePathsOfUriList(text, host);
    const bool accepted = !files.empty();
    sendFinished(accepted);
    if (!accepted) {
        reset();
        return false;
    }
    out = NativeEvent{};
    out.type = NativeEventType::FilesDropped;
    out.window = mTarget;
    out.rootX = mRootX;
    out.rootY = mRootY;
    Window child = 0;
    int x = 0, y = 0;
    // Fails when the two windows are on different screens; x and y then stay 0.
    if (XTranslateCoordinates(d, DefaultRootWindow(d), mTarget, mRootX, mRootY, &x, &y, &child)) {
        out.x = x;
        out.y = y;
    }
    out.files = std::move(files);
    reset();
    return true;
}

void X11FileDrop::sendToSource(unsigned long type, long flags, long action)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = xdisplay(mDisplay);
    ev.xclient.window = mSource;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(mTarget);
    ev.xclient.data.l[1] = flags;
    // The status's area (l[2], l[3]) stays empty; the finished message
    // carries its action in l[2].
    ev.xclient.data.l[type == mStatus ? 4 : 2] = action;
    XSendEvent(xdisplay(mDisplay), mSource, False, NoEventMask, &ev);
    XFlush(xdisplay(mDisplay));
}

void X11FileDrop::sendStatus(bool accept)
{
    // Bit 1 asks for a position message at every move: there is no area
    // the answer would hold for.
    sendToSource(mStatus, (accept ? 1 : 0) | 2, accept ? static_cast<long>(mActionCopy) : 0);
}

void X11FileDrop::sendFinished(bool accepted)
{
    sendToSource(mFinished, accepted ? 1 : 0, accepted ? static_cast<long>(mActionCopy) : 0);
}

} // namespace platform
