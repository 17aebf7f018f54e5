#pragma once

// The skin's design tokens; resources/README.md shows them to the people
// who lay out forms. Colours are 0xRRGGBB.

#include <cstdint>

namespace skin::palette {

constexpr uint32_t kWindow = 0x1b1e24;      // behind everything
constexpr uint32_t kPanel = 0x232730;       // raised panels
constexpr uint32_t kPanelEdge = 0x333945;   // panel and group outlines
constexpr uint32_t kControl = 0x2d323c;     // button and handle faces
constexpr uint32_t kControlHigh = 0x3a404c; // their lit top and hover
constexpr uint32_t kInset = 0x121418;       // fields, tracks, meters
constexpr uint32_t kInsetEdge = 0x0a0b0d;
constexpr uint32_t kText = 0xe4e7eb;
constexpr uint32_t kTextDim = 0x8e98a5;
constexpr uint32_t kTextDisabled = 0x5a626e;
constexpr uint32_t kTextDark = 0x121418;    // text on the accent colour
constexpr uint32_t kAccent = 0x3fb6c4;      // values, "on", focus
constexpr uint32_t kAccentDim = 0x23707a;   // selection behind text, selected rows
constexpr uint32_t kMarked = 0x2a3a44;      // marked rows (the forms name it)
constexpr uint32_t kMeterLow = 0x4cc26a;
constexpr uint32_t kMeterMid = 0xe0b44a;
constexpr uint32_t kMeterHigh = 0xe2504a;
constexpr uint32_t kShadow = 0x000000;

// A disabled control shows at this opacity over what lies below it: the
// disabled frames of the check box and radio button strips are their "off"
// face so drawn, and the GUI library draws every disabled control without a
// disabled frame of its own so (vgl::Chrome::kDisabledOpacity).
constexpr double kDisabledOpacity = 0.4;

// Corner radii and type sizes in pixels.
constexpr double kRadiusSmall = 3.0;
constexpr double kRadius = 4.0;
constexpr double kRadiusLarge = 6.0;
constexpr int kTextTiny = 8;
constexpr int kTextSmall = 9;
constexpr int kTextRegular = 11;
constexpr int kTextTitle = 14;

} // namespace skin::palette
