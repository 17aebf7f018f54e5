#pragma once

#include <cstdint>
#include <functional>

// Start and exit of the in-house libraries gp, uia, vgl and dsp. Each start
// takes the caller's idea of the library's version word and the build word,
// and a mismatch is a fatal error. The application starts them in the order
// gp, uia, vgl, dsp and exits them in the reverse order.

constexpr uint32_t kGpVersion = 0x1020001;
constexpr uint32_t kUiaVersion = 0x2010001;
constexpr uint32_t kVglVersion = 0x3000002;
constexpr uint32_t kDspVersion = 0x70000;
// Accepted only as high half 6 and low half 0x31.
constexpr uint32_t kBuildWord = 0x60031;

// Each ends the program through fatalError when the version word differs
// from the library's, or either half of the build word is not the expected one.
void checkGpVersion(uint32_t libraryVersion, uint32_t buildWord);
void checkUiaVersion(uint32_t libraryVersion, uint32_t buildWord);
void checkVglVersion(uint32_t libraryVersion, uint32_t buildWord);
void checkDspVersion(uint32_t libraryVersion, uint32_t buildWord);

// Each start returns 1, or 0 after undoing a partial start when a set-up
// step fails or throws. A second start of gp, vgl or dsp is a fatal error;
// a second start of uia checks the versions and answers 1 without touching
// the first start.
int Init_GP(uint32_t libraryVersion, uint32_t buildWord);
int Init_UIA(uint32_t libraryVersion, uint32_t buildWord);
int Init_VGL(uint32_t libraryVersion, uint32_t buildWord);
int Init_DSP(uint32_t libraryVersion, uint32_t buildWord);
void Exit_GP();
void Exit_UIA();
void Exit_VGL();
void Exit_DSP();

bool isGpStarted();
bool isUiaStarted();
bool isVglStarted();
bool isDspStarted();

// The set-up steps each start and exit runs, in the order they are listed.
// They belong to other parts of the system; the defaults connect the ones
// that exist. Tests may replace them to watch the order or make one fail.
struct GpStartSteps {
    std::function<bool()> initSystemInfo; // its result is not looked at
    std::function<bool()> installOutOfMemoryHandler;
    std::function<bool()> initCriticalSectionPool;
    std::function<bool()> attachMainThread;
    std::function<bool()> initFileTypeTable; // its result is not looked at
    // Exit_GP, after destroying the settings store:
    std::function<bool()> exitFileTypeTable;
    std::function<void()> detachMainThread;
    std::function<void()> exitCriticalSectionPool;
    std::function<void()> removeOutOfMemoryHandler;
};

struct UiaStartSteps {
    std::function<bool()> initKeyTable;
    std::function<bool()> initKeyNames;
    std::function<bool()> initDefaultFont;
    std::function<bool()> initScreenDC;
    std::function<bool()> registerWindowClasses;
    std::function<bool()> initStandardCursors;
    // Exit_UIA:
    std::function<void()> exitStandardCursors;
    std::function<void()> unregisterWindowClasses;
    std::function<void()> exitScreenDC;
    std::function<void()> exitDefaultFont;
    std::function<void()> exitKeyNames;
};

struct VglStartSteps {
    std::function<void()> initRegionPool; // throws std::bad_alloc when memory runs out
    // Exit_VGL:
    std::function<void()> clearFormKinds;
    std::function<void()> clearControlKinds;
    std::function<void()> exitRegionPool;
};

GpStartSteps defaultGpStartSteps();
UiaStartSteps defaultUiaStartSteps();
VglStartSteps defaultVglStartSteps();
// Empty members are skipped (a skipped start step counts as success).
void setGpStartSteps(const GpStartSteps& steps);
void setUiaStartSteps(const UiaStartSteps& steps);
void setVglStartSteps(const VglStartSteps& steps);
