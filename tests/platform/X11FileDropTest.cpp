// Files dragged from another program onto a window marked as a drop target:
// the window takes part in the XDND exchange with the drag's source and
// reports the local files it was given.
#include "platform/X11Display.h"

#include "support/XvfbServer.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using platform::NativeEvent;
using platform::NativeEventType;
using platform::X11Display;

namespace {

using Clock = std::chrono::steady_clock;

// The other program: a client of its own that owns the drag and answers
// the request for the dropped list.
struct DragSource {
    // If the display cannot be opened, d stays null and the atoms stay unset; SetUp checks d
    // before a test uses the source.
    explicit DragSource(const std::string& display) : d(XOpenDisplay(display.c_str()))
    {
        if (!d)
            return;
        window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
        aware = XInternAtom(d, "XdndAware", False);
        enter = XInternAtom(d, "XdndEnter", False);
        position = XInternAtom(d, "XdndPosition", False);
        status = XInternAtom(d, "XdndStatus", False);
        drop = XInternAtom(d, "XdndDrop", False);
        finished = XInternAtom(d, "XdndFinished", False);
        selection = XInternAtom(d, "XdndSelection", False);
        typeList = XInternAtom(d, "XdndTypeList", False);
        uriList = XInternAtom(d, "text/uri-list", False);
        textPlain = XInternAtom(d, "text/plain", False);
        copy = XInternAtom(d, "XdndActionCopy", False);
        // Owning the selection is what makes the server send the receiver's request for the
        // dropped list to this connection, as a SelectionRequest. The XSync below makes sure that
        // the server knows the owner before the first drag message goes out.
        XSetSelectionOwner(d, selection, window, CurrentTime);
        XSync(d, False);
    }
    ~DragSource()
    {
        if (d)
            XCloseDisplay(d);
    }

    // Puts the source's window in l[0], where the receiver learns whom to answer; the meaning of
    // l1 to l4 depends on the message type. With an empty event mask the server delivers to the
    // client that created the target window. The flush is needed because a test usually turns to
    // the receiver next, and nothing else would push the message out.
    void send(Window target, Atom type, long l1, long l2, long l3, long l4)
    {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = target;
        ev.xclient.message_type = type;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(window);
        ev.xclient.data.l[1] = l1;
        ev.xclient.data.l[2] = l2;
        ev.xclient.data.l[3] = l3;
        ev.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &ev);
        XFlush(d);
    }

    // Waits for a client message of that type, answering requests for the
    // list meanwhile.
    bool waitFor(Atom type, XClientMessageEvent& out, int32_t timeoutMs = 3000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                // Both programs run in one thread, so a request for the list is served only while
                // a test waits here. A client message of another type is dropped, so messages must
                // be awaited in the order they are sent: the status before the finish.
                if (ev.type == SelectionRequest)
                    answer(ev.xselectionrequest);
                else if (ev.type == ClientMessage && ev.xclient.message_type == type) {
                    out = ev.xclient;
                    return true;
                }
            }
            // The queue is empty at this point, so sleep until the socket has data, but for 10 ms
            // at most so that the deadline is looked at again.
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 10);
        }
        return false;
    }

    // The data must be in the requestor's property before the notification goes out, since the
    // requestor reads it on hearing of it. For a target other than the file list the reply keeps
    // property 0 (None), which tells the requestor that the conversion was refused.
    void answer(const XSelectionRequestEvent& request)
    {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        if (request.target == uriList) {
            XChangeProperty(d, request.requestor, request.property, uriList, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            reply.property = request.property;
        }
        // Refused requests count too, so a count of 0 proves that the receiver asked for nothing
        // at all.
        ++requests;
        XSendEvent(d, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
    }

    Display* d;
    Window window = 0;
    Atom aware, enter, position, status, drop, finished, selection, typeList, uriList, textPlain, copy;
    // Sent byte for byte as the answer, so a test sets it before the drop.
    std::string list;
    int32_t requests = 0;
};

// Runs the receiving side for a while; true once it reported a drop.
bool pumpReceiver(X11Display& display, NativeEvent& dropped, int32_t timeoutMs)
{
    // The receiver handles drag messages inside nextEvent, so pumping is also what makes it answer
    // the source, even when no drop is reported. Events of other kinds are discarded, and dropped
    // is left as it was on a timeout.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    NativeEvent event;
    while (Clock::now() < deadline) {
        if (display.nextEvent(event, 10) && event.type == NativeEventType::FilesDropped) {
            dropped = event;
            return true;
        }
    }
    return false;
}

class X11FileDropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.running())
            GTEST_SKIP() << server.error();
        // X11Display is one shared instance, so a connection left from an earlier test is closed
        // before opening one to this server.
        X11Display::close();
        ASSERT_TRUE(X11Display::open(server.display().c_str()));
        display = X11Display::instance();
        platform::WindowRequest request;
        request.x = 20;
        request.y = 30;
        request.width = 200;
        request.height = 100;
        window = display->createWindow(request);
        display->showWindow(window, true);
        // The source uses the window's id over a connection of its own, and the server keeps no
        // order between connections, so the window has to exist there first.
        display->sync();
        source = std::make_unique<DragSource>(server.display());
        ASSERT_NE(source->d, nullptr);
    }
    void TearDown() override
    {
        // Both clients disconnect here, before the server member is destroyed with the fixture.
        source.reset();
        X11Display::close();
    }

    XvfbServer server{320, 240};
    X11Display* display = nullptr;
    platform::X11WindowId window = 0;
    std::unique_ptr<DragSource> source;
};

TEST_F(X11FileDropTest, ATargetWindowAnnouncesTheProtocolVersionAndCanStop)
{
    // Reads the property as a drag source would, through the other connection; -1 means that the
    // window does not announce itself.
    auto version = [&]() -> long {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long value = -1;
        // Xlib hands back format 32 items as longs whatever their size on the wire, hence the cast
        // to unsigned long below.
        if (XGetWindowProperty(source->d, window, source->aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                               &data)
                == Success
            && data && count == 1)
            value = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        return value;
    };
    EXPECT_EQ(version(), -1);
    display->acceptFileDrops(window, true);
    EXPECT_EQ(version(), 5);
    display->acceptFileDrops(window, false);
    EXPECT_EQ(version(), -1);
}

TEST_F(X11FileDropTest, DroppedFilesArriveAsOneEventAndTheSourceHearsTheyWereTaken)
{
    display->acceptFileDrops(window, true);
    // Four lines, of which two name local files: the comment and the http address must be left
    // out, %20 becomes a space, and the host localhost is dropped from the path.
    source->list = "file:///home/me/My%20Loops/kick.wav\r\n# a comment\r\nhttp://example.com/x.wav\r\n"
                   "file://localhost/srv/bank.sf2\r\n";
    // The top byte of l[1] carries the protocol version, here 5, and a clear bit 0 says that the
    // types offered all fit in the message.
    source->send(window, source->enter, 5L << 24, static_cast<long>(source->uriList), 0, 0);
    // The pointer's root position is packed with x in the upper 16 bits and y in the lower, here
    // 70 and 60. The window's corner is at 20, 30, so the point lies inside it.
    source->send(window, source->position, 0, (70L << 16) | 60L, CurrentTime, static_cast<long>(source->copy));
    NativeEvent dropped;
    // Hovering must not report files yet; the pumping lets the receiver send the status awaited
    // next.
    EXPECT_FALSE(pumpReceiver(*display, dropped, 100));
    XClientMessageEvent status{};
    ASSERT_TRUE(source->waitFor(source->status, status));
    EXPECT_EQ(static_cast<Window>(status.data.l[0]), window);
    EXPECT_EQ(status.data.l[1] & 1, 1) << "the drag is accepted";
    EXPECT_EQ(static_cast<Atom>(status.data.l[4]), source->copy);

    source->send(window, source->drop, 0, CurrentTime, 0, 0);
    bool got = false, heard = false;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    XClientMessageEvent finished{};
    // The two sides take short turns because each needs the other: the receiver asks for the list,
    // the source answers inside waitFor, and then the drop is reported. Once got is set the
    // receiver is no longer pumped, so its finish message must already be on its way when the
    // event is handed out.
    while (!(got && heard) && Clock::now() < deadline) {
        got = got || pumpReceiver(*display, dropped, 20);
        heard = heard || source->waitFor(source->finished, finished, 10); // also answers the list request
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(source->requests, 1);
    EXPECT_EQ(dropped.window, window);
    EXPECT_EQ(dropped.files, (std::vector<std::string>{"/home/me/My Loops/kick.wav", "/srv/bank.sf2"}));
    // The drop message has no position of its own, so this is the one from the last move, in root
    // coordinates: relative to the window it would be 50, 30.
    EXPECT_EQ(dropped.rootX, 70);
    EXPECT_EQ(dropped.rootY, 60);
    ASSERT_TRUE(heard);
    EXPECT_EQ(finished.data.l[1] & 1, 1);
    EXPECT_EQ(static_cast<Atom>(finished.data.l[2]), source->copy);
}

TEST_F(X11FileDropTest, ADragWithoutFilesIsRefusedAndItsDropEndsWithoutAnEvent)
{
    display->acceptFileDrops(window, true);
    source->send(window, source->enter, 5L << 24, static_cast<long>(source->textPlain), 0, 0);
    source->send(window, source->position, 0, (70L << 16) | 60L, CurrentTime, static_cast<long>(source->copy));
    NativeEvent dropped;
    pumpReceiver(*display, dropped, 100);
    XClientMessageEvent status{};
    ASSERT_TRUE(source->waitFor(source->status, status));
    // A refusal clears bit 0 and names no action.
    EXPECT_EQ(status.data.l[1] & 1, 0);
    EXPECT_EQ(status.data.l[4], 0);

    // Even a source that drops after a refusal must be told that the exchange is over, with the
    // success bit clear and without being asked for data.
    source->send(window, source->drop, 0, CurrentTime, 0, 0);
    EXPECT_FALSE(pumpReceiver(*display, dropped, 200));
    XClientMessageEvent finished{};
    ASSERT_TRUE(source->waitFor(source->finished, finished));
    EXPECT_EQ(finished.data.l[1] & 1, 0);
    EXPECT_EQ(source->requests, 0);
}

TEST_F(X11FileDropTest, TheFullTypeListIsReadWhenTheSourceOffersMoreThanThree)
{
    display->acceptFileDrops(window, true);
    // The enter message has room for three types, so the file list, placed fourth, can be found
    // just in the property. Atom is as wide as a long, which is what Xlib expects for format 32.
    const Atom types[] = {source->textPlain, XInternAtom(source->d, "UTF8_STRING", False),
                          XInternAtom(source->d, "text/x-moz-url", False), source->uriList};
    XChangeProperty(source->d, source->window, source->typeList, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(types), 4);
    source->list = "file:///a.wav";
    // Bit 0 of l[1] announces the longer list. The property was set earlier on the same
    // connection, so it is in place when the receiver gets this message.
    source->send(window, source->enter, (5L << 24) | 1, static_cast<long>(types[0]), static_cast<long>(types[1]),
                 static_cast<long>(types[2]));
    source->send(window, source->position, 0, (70L << 16) | 60L, CurrentTime, static_cast<long>(source->copy));
    NativeEvent dropped;
    pumpReceiver(*display, dropped, 100);
    XClientMessageEvent status{};
    ASSERT_TRUE(source->waitFor(source->status, status));
    // None of the three types in the message is the file list, so acceptance shows that the
    // property was read.
    EXPECT_EQ(status.data.l[1] & 1, 1);
}

} // namespace
