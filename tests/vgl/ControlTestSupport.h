#pragma once

#include "vgl/Control.h"
#include "vgl/Form.h"
#include "vgl/Picture.h"
#include "vgl/ResourceCache.h"

#include "VglTestSupport.h"

#include "gp/BinaryStream.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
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

// A bound form of the given size over a skin with one picture strip: frames
// stacked, frame f filled with 0xff000000 | (f + firstCode).
struct StripForm {
    StripForm(uint32_t pictureId, int32_t frameWidth, int32_t frameHeight, uint32_t frames, uint32_t firstCode,
              vgl::Point formSize)
    {
        std::vector<uint32_t> px;
        for (int32_t y = 0; y < frameHeight * int32_t(frames); ++y)
            for (int32_t x = 0; x < frameWidth; ++x)
                px.push_back(0xff000000u | (uint32_t(y / frameHeight) + firstCode));
        files.add("PICTURE", pictureId, makeTga(frameWidth, frameHeight * int32_t(frames), 32, px));
        Bytes pm;
        pm.u32(3).u32(1);
        pm.u32(pictureId).u32(1).u8(0).u32(1).u32(frames).u32(0).u32(0).u32(0).u32(0).u32(0);
        files.add("PM", 1, pm.data);
        Bytes fm;
        fm.u32(3).u32(0);
        files.add("FM", 1, fm.data);
        context = std::make_unique<vgl::ResourceContext>(files);
        context->open(1, 1);
        form.setResourceContext(context.get());
        form.setSize(formSize);
        form.bindControls();
    }
    FakeResources files;
    std::unique_ptr<vgl::ResourceContext> context;
    vgl::Form form;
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

namespace vgltest {

// What a control writes, as bytes.
inline std::vector<uint8_t> writtenBytes(const vgl::Control& control)
{
    MemoryBinaryStream out;
    out.open(1, 4096, 4096);
    control.write(out);
    return std::vector<uint8_t>(out.memory().data(), out.memory().data() + out.memory().tell());
}

// Remembers every notification a control sends, with a copy of its record.
struct NotificationLog : vgl::ControlListener {
    struct Entry {
        int32_t id;
        uint32_t code;
        std::vector<uint8_t> record;
        template <typename T> const T& as() const { return *reinterpret_cast<const T*>(record.data()); }
    };
    // How many bytes of each code's record to keep; codes not named keep none.
    NotificationLog(std::initializer_list<std::pair<const uint32_t, size_t>> recordBytes = {}) : bytes(recordBytes)
    {
    }
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override
    {
        const auto size = bytes.find(code);
        if (onlyNamed && size == bytes.end())
            return answer;
        Entry e{controlId, code, {}};
        if (data && size != bytes.end()) {
            const auto* p = static_cast<const uint8_t*>(data);
            e.record.assign(p, p + size->second);
        }
        entries.push_back(std::move(e));
        return answer;
    }
    std::vector<uint32_t> codes() const
    {
        std::vector<uint32_t> out;
        for (const Entry& e : entries)
            out.push_back(e.code);
        return out;
    }
    std::map<uint32_t, size_t> bytes;
    bool onlyNamed = false; // leave out the codes without a record size
    std::vector<Entry> entries;
    bool answer = false;
};

inline vgl::MouseButtonEvent button(int32_t x, int32_t y, int32_t action, int32_t which = vgl::kButtonLeft,
                                    int32_t modifiers = 0)
{
    return {x, y, modifiers, which, action};
}

} // namespace vgltest

namespace vgltest {

// A bound form whose skin holds font 1: 256 glyphs of 6 x 8 pixels side by
// side (picture 30, white on transparent black), and picture 5: a stacked
// strip of `frames` frames of frameWidth x frameHeight, frame f filled with
// 0xff000000 | (f + 1).
struct FontForm {
    static constexpr int32_t kGlyphWidth = 6;
    static constexpr int32_t kGlyphHeight = 8;

    explicit FontForm(vgl::Point formSize = {300, 200}, int32_t frameWidth = 10, int32_t frameHeight = 10,
                      uint32_t frames = 4)
    {
        std::vector<uint32_t> glyphs(size_t(256 * kGlyphWidth) * kGlyphHeight, 0x00000000);
        for (int32_t y = 1; y < kGlyphHeight - 1; ++y) {
            for (int32_t x = 0; x < 256 * kGlyphWidth; x += kGlyphWidth)
                glyphs[size_t(y) * 256 * kGlyphWidth + size_t(x) + 2] = 0xffffffff;
            // The sign of a cut text has a second stroke, to be told apart.
            glyphs[size_t(y) * 256 * kGlyphWidth + size_t('~' * kGlyphWidth) + 4] = 0xffffffff;
        }
        files.add("PICTURE", 30, makeTga(256 * kGlyphWidth, kGlyphHeight, 32, glyphs));
        std::vector<uint32_t> px;
        for (int32_t y = 0; y < frameHeight * int32_t(frames); ++y)
            for (int32_t x = 0; x < frameWidth; ++x)
                px.push_back(0xff000000u | (uint32_t(y / frameHeight) + 1));
        files.add("PICTURE", 5, makeTga(frameWidth, frameHeight * int32_t(frames), 32, px));
        Bytes pm;
        pm.u32(3).u32(2);
        pm.u32(5).u32(1).u8(0).u32(1).u32(frames).u32(0).u32(0).u32(0).u32(0).u32(0);
        pm.u32(30).u32(1).u8(1).u32(1).u32(1).u32(0).u32(0).u32(0).u32(0).u32(0);
        files.add("PM", 1, pm.data);
        Bytes fm;
        fm.u32(3).u32(1).u32(1).u32(0);
        files.add("FM", 1, fm.data);
        files.add("FNT", 1, fntRecord(0, 30, 0, 0, 0xff3060c0, 0xffff0000));
        context = std::make_unique<vgl::ResourceContext>(files);
        context->open(1, 1);
        form.setResourceContext(context.get());
        form.setSize(formSize);
        form.bindControls();
    }
    FakeResources files;
    std::unique_ptr<vgl::ResourceContext> context;
    vgl::Form form;
};

} // namespace vgltest
