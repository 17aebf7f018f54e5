#pragma once

#include "vgl/Control.h"
#include "vgl/Form.h"
#include "vgl/Picture.h"

#include "gp/BinaryStream.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vgltest {

// A control kind that fills its rectangle with a colour from its record and
// keeps a log of the events it was given.
class ProbeControl : public vgl::Control {
public:
    bool handleEvent(uint32_t code, void* data) override
    {
        events.push_back(code);
        Control::handleEvent(code, data);
        return handles.empty() ? false : handles.front() == code;
    }
    void draw(vgl::Picture& picture) override
    {
        ++draws;
        picture.fillArea(rect(), colour);
    }
    bool read(BinaryStream& in) override
    {
        if (!Control::read(in))
            return false;
        colour = in.readUInt32();
        return vgl::streamIsGood(in);
    }
    bool write(BinaryStream& out) const override
    {
        Control::write(out);
        out.writeUInt32(colour);
        return vgl::streamIsGood(out);
    }
    void attach(vgl::Form* owner) override
    {
        ++attaches;
        Control::attach(owner);
    }
    void grabReleased() override { ++grabReleases; }

    uint32_t colour = 0xff000000;
    std::vector<uint32_t> events;
    std::vector<uint32_t> handles; // the one code this control answers true to
    int draws = 0;
    int attaches = 0;
    int grabReleases = 0;
};

// Listens to controls and writes down what it heard.
struct RecordingListener : vgl::ControlListener {
    bool onControlEvent(int32_t controlId, uint32_t code, void*) override
    {
        heard.emplace_back(controlId, code);
        return answer;
    }
    std::vector<std::pair<int32_t, uint32_t>> heard;
    bool answer = false;
};

// Registers the probe kinds for one test and empties the registries after it.
struct ProbeKinds {
    ProbeKinds()
    {
        vgl::clearControlKinds();
        vgl::registerControlKind("Probe", [] { return new ProbeControl; });
        vgl::registerControlKind("probe.dll", [] { return new ProbeControl; });
    }
    ~ProbeKinds()
    {
        vgl::clearControlKinds();
        vgl::clearFormKinds();
    }
};

inline ProbeControl* probe(vgl::Control* c)
{
    return static_cast<ProbeControl*>(c);
}

inline ProbeControl* makeProbe(int32_t id, vgl::Rect r, uint32_t layer = 3)
{
    auto* c = new ProbeControl;
    c->setKind("Probe");
    c->setId(id);
    c->setRect(r);
    c->setLayer(layer);
    return c;
}

} // namespace vgltest
