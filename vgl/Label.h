#pragma once

#include "vgl/Control.h"
#include "vgl/LookElement.h"
#include "vgl/ResourceRef.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vgl {

// The passive controls: they only draw and report nothing.

// A text over a background: captions, read-outs, panel images.
class Label : public Control {
public:
    static constexpr uint32_t kVersion = 1;
    static const char* kindName() { return "Label"; }
    static void registerKind();

    Label();
    bool isTransparent() const override { return mLook.BackgroundElement::isTransparent(); }
    void attach(Form* owner) override;
    void detach() override;
    void draw(Picture& picture) override;
    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;

    void setText(const std::string& text);
    void setBackgroundMode(int32_t mode);
    void setBackgroundColour(uint32_t colour);
    const LookElement& look() const { return mLook; }
    // For forms built in code: the font, alignment and margins.
    LookElement& look() { return mLook; }

private:
    void refit();

    LookElement mLook;
};

// A translucent colour over its rectangle.
class ShadeArea : public Control {
public:
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kDefaultColour = 0xff800000;
    static const char* kindName() { return "ShadeArea"; }
    static void registerKind();

    ShadeArea();
    bool isTransparent() const override { return (mColour >> 24) < 0xff; }
    void draw(Picture& picture) override;
    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;

    void setColour(uint32_t colour);
    uint32_t colour() const { return mColour; }

private:
    uint32_t mColour = kDefaultColour;
};

// A level shown as one frame of a picture strip, with optional peak frames
// at the strip's end.
class LevelMonitor : public Control {
public:
    static constexpr uint32_t kVersion = 3;
    static constexpr uint32_t kDefaultFullScale = 255;
    static const char* kindName() { return "LevelMonitor"; }
    static void registerKind();

    bool isTransparent() const override;
    void attach(Form* owner) override;
    void detach() override;
    void draw(Picture& picture) override;
    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;

    void setLevel(uint32_t level);
    void setPicture(int32_t id);
    // A full scale of 0 would divide by zero: it counts as 1.
    void setFullScale(uint32_t fullScale) { mFullScale = fullScale == 0 ? 1 : fullScale; }
    uint32_t fullScale() const { return mFullScale; }
    uint32_t levelIndex() const { return mLevelIndex; }
    uint32_t levelFrames() const { return mLevelFrames; }

private:
    void computeIndices();

    PictureRef mPicture;
    uint32_t mLevelFrames = 0;
    uint32_t mPeakFrames = 0;
    uint32_t mFullScale = kDefaultFullScale;
    uint32_t mLevel = 0;
    uint32_t mPeak = 0;
    uint32_t mLevelIndex = 0;
    uint32_t mPeakIndex = 0;
};

// One value per pixel column, drawn as a curve, bars or both.
class Scope : public Control {
public:
    enum DrawMode : uint32_t { kCurve = 0, kBars = 1, kBarsAndCurve = 2, kCentredBarsAndCurve = 3 };
    static constexpr uint32_t kVersion = 4;
    static constexpr int32_t kNoValue = -1;
    // Columns beyond this (wider than any screen) keep no value and draw nothing.
    static constexpr int64_t kMaxColumns = 16384;
    // The curve's thickness in pixels; it is drawn anti-aliased.
    static constexpr double kCurveWidth = 1.5;
    static const char* kindName() { return "Scope"; }
    static void registerKind();

    Scope();
    bool isTransparent() const override { return mBackground.isTransparent(); }
    void attach(Form* owner) override;
    void detach() override;
    void draw(Picture& picture) override;
    bool read(BinaryStream& in) override;
    bool write(BinaryStream& out) const override;

    void setColour(uint32_t colour);
    void setSecondColour(uint32_t colour);
    void setDrawMode(uint32_t mode);
    // Copies up to one value per column; the rest keep theirs. Redraws only
    // when a value changed.
    void setValues(const int32_t* values, size_t count);
    uint32_t colour() const { return mColour; }
    uint32_t secondColour() const { return mSecondColour; }
    uint32_t drawMode() const { return mDrawMode; }
    const BackgroundElement& background() const { return mBackground; }
    // For forms built in code or compiled from their source.
    BackgroundElement& background() { return mBackground; }

private:
    void drawCurve(Picture& picture, uint32_t colour) const;

    BackgroundElement mBackground;
    uint32_t mColour = 0xffffffff;
    uint32_t mSecondColour = 0xffffffff;
    std::vector<int32_t> mValues;
    uint32_t mDrawMode = kCurve;
};

} // namespace vgl
