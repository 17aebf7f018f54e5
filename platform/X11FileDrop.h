#pragma once

#include "platform/X11Display.h"

#include <string>

namespace platform {

// The receiving side of the XDND protocol for files: a window marked as a
// drop target accepts drags that offer text/uri-list, fetches the list on
// the drop and reports the local files it names as one FilesDropped event.
// Xlib's types stay in the .cpp file; events and the display pass as void*.
class X11FileDrop {
public:
    explicit X11FileDrop(void* display);

    void setTarget(X11WindowId window, bool accept);
    // Takes a client message of the protocol: the drag's offer, moves, the
    // drop (which asks the source for the list) and its leaving.
    void handleClientMessage(void* xevent);
    // Takes the source's answer with the list; true when out holds the
    // FilesDropped event to deliver.
    bool handleSelectionNotify(void* xevent, NativeEvent& out);

private:
    void sendToSource(unsigned long type, long flags, long action);
    void sendStatus(bool accept);
    void sendFinished(bool accepted);
    void reset();

    void* mDisplay;
    unsigned long mAware, mEnter, mPosition, mStatus, mLeave, mDrop, mFinished, mSelection, mTypeList,
        mUriList, mActionCopy, mProperty;
    X11WindowId mSource = 0;
    X11WindowId mTarget = 0;
    bool mOffersUriList = false;
    int32_t mRootX = 0, mRootY = 0;
};

} // namespace platform
