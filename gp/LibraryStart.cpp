#include "gp/LibraryStart.h"

#include "gp/BlockPool.h"
#include "gp/CriticalSection.h"
#include "gp/FileType.h"
#include "gp/Messages.h"
#include "gp/SettingsStore.h"
#include "gp/Thread.h"
#include "platform/Simd.h"

#include <new>

namespace {

bool gpStarted = false;
bool uiaStarted = false;
bool vglStarted = false;
bool dspStarted = false;

GpStartSteps& gpSteps()
{
    static GpStartSteps steps = defaultGpStartSteps();
    return steps;
}

UiaStartSteps& uiaSteps()
{
    static UiaStartSteps steps = defaultUiaStartSteps();
    return steps;
}

VglStartSteps& vglSteps()
{
    static VglStartSteps steps = defaultVglStartSteps();
    return steps;
}

// An absent start step has nothing to fail.
bool run(const std::function<bool()>& step)
{
    return step ? step() : true;
}

void run(const std::function<void()>& step)
{
    if (step)
        step();
}

// Each failed test reports its own line.
void checkVersion(uint32_t expected, uint32_t libraryVersion, uint32_t buildWord)
{
    if (libraryVersion != expected)
        fatalError(__FILE__, __LINE__);
    if ((buildWord & 0xffff) != (kBuildWord & 0xffff))
        fatalError(__FILE__, __LINE__);
    if ((buildWord >> 16) != (kBuildWord >> 16))
        fatalError(__FILE__, __LINE__);
}

} // namespace

void checkGpVersion(uint32_t libraryVersion, uint32_t buildWord)
{
    checkVersion(kGpVersion, libraryVersion, buildWord);
}

void checkUiaVersion(uint32_t libraryVersion, uint32_t buildWord)
{
    checkVersion(kUiaVersion, libraryVersion, buildWord);
}

void checkVglVersion(uint32_t libraryVersion, uint32_t buildWord)
{
    checkVersion(kVglVersion, libraryVersion, buildWord);
}

void checkDspVersion(uint32_t libraryVersion, uint32_t buildWord)
{
    checkVersion(kDspVersion, libraryVersion, buildWord);
}

GpStartSteps defaultGpStartSteps()
{
    GpStartSteps steps;
    // The GUI framework replaces this step with one that also records the
    // system version class, user-interface language and processor class.
    steps.initSystemInfo = [] {
        // The processor is probed once, here, rather than by the first
        // kernel table filled on the audio thread.
        platform::processorFeatures();
        return true;
    };
    // The GUI framework installs its out-of-memory handler here; without it
    // the allocator's own failure stands, as the program keeps no reserve.
    steps.installOutOfMemoryHandler = [] { return true; };
    steps.removeOutOfMemoryHandler = [] {};
    steps.initCriticalSectionPool = initCriticalSectionPool;
    steps.exitCriticalSectionPool = exitCriticalSectionPool;
    steps.attachMainThread = attachMainThread;
    steps.detachMainThread = detachMainThread;
    steps.initFileTypeTable = initFileTypeTable;
    steps.exitFileTypeTable = exitFileTypeTable;
    return steps;
}

// Every uia step belongs to the GUI framework, which sets them with
// setUiaStartSteps; without it each step succeeds.
UiaStartSteps defaultUiaStartSteps()
{
    return {};
}

VglStartSteps defaultVglStartSteps()
{
    VglStartSteps steps;
    steps.initRegionPool = [] {
        if (!initRegionPool())
            throw std::bad_alloc();
    };
    steps.exitRegionPool = exitRegionPool;
    // clearFormKinds and clearControlKinds are the GUI library's to set.
    return steps;
}

void setGpStartSteps(const GpStartSteps& steps)
{
    gpSteps() = steps;
}

void setUiaStartSteps(const UiaStartSteps& steps)
{
    uiaSteps() = steps;
}

void setVglStartSteps(const VglStartSteps& steps)
{
    vglSteps() = steps;
}

int Init_GP(uint32_t libraryVersion, uint32_t buildWord)
{
    if (gpStarted)
        fatalError(__FILE__, __LINE__);
    checkGpVersion(libraryVersion, buildWord);

    const GpStartSteps& steps = gpSteps();
    bool ok = false;
    try {
        run(steps.initSystemInfo);
        ok = run(steps.installOutOfMemoryHandler) && run(steps.initCriticalSectionPool) && run(steps.attachMainThread);
        if (ok)
            run(steps.initFileTypeTable);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        Exit_GP();
        return 0;
    }
    gpStarted = true;
    return 1;
}

void Exit_GP()
{
    const GpStartSteps& steps = gpSteps();
    destroySettingsStore();
    run(steps.exitFileTypeTable);
    run(steps.detachMainThread);
    run(steps.exitCriticalSectionPool);
    run(steps.removeOutOfMemoryHandler);
    gpStarted = false;
}

int Init_UIA(uint32_t libraryVersion, uint32_t buildWord)
{
    checkGpVersion(kGpVersion, kBuildWord);
    checkUiaVersion(libraryVersion, buildWord);
    // A second start must not run the steps again: they would fail on what
    // the first start made, and the undo would tear the first start down.
    if (uiaStarted)
        return 1;

    const UiaStartSteps& steps = uiaSteps();
    bool ok = false;
    try {
        ok = run(steps.initKeyTable) && run(steps.initKeyNames) && run(steps.initDefaultFont) && run(steps.initScreenDC) &&
             run(steps.registerWindowClasses) && run(steps.initStandardCursors);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        Exit_UIA();
        return 0;
    }
    uiaStarted = true;
    return 1;
}

void Exit_UIA()
{
    const UiaStartSteps& steps = uiaSteps();
    run(steps.exitStandardCursors);
    run(steps.unregisterWindowClasses);
    run(steps.exitScreenDC);
    run(steps.exitDefaultFont);
    run(steps.exitKeyNames);
    uiaStarted = false;
}

int Init_VGL(uint32_t libraryVersion, uint32_t buildWord)
{
    if (vglStarted)
        fatalError(__FILE__, __LINE__);
    // The caller has started gp and uia; only their versions are compared.
    checkGpVersion(kGpVersion, kBuildWord);
    checkUiaVersion(kUiaVersion, kBuildWord);
    checkVglVersion(libraryVersion, buildWord);
    try {
        run(vglSteps().initRegionPool);
    } catch (...) {
        Exit_VGL();
        return 0;
    }
    vglStarted = true;
    return 1;
}

void Exit_VGL()
{
    const VglStartSteps& steps = vglSteps();
    run(steps.clearFormKinds);
    run(steps.clearControlKinds);
    run(steps.exitRegionPool);
    vglStarted = false;
}

int Init_DSP(uint32_t libraryVersion, uint32_t buildWord)
{
    if (dspStarted)
        fatalError(__FILE__, __LINE__);
    checkGpVersion(kGpVersion, kBuildWord);
    checkDspVersion(libraryVersion, buildWord);
    dspStarted = true;
    return 1;
}

void Exit_DSP()
{
    dspStarted = false;
}

bool isGpStarted()
{
    return gpStarted;
}

bool isUiaStarted()
{
    return uiaStarted;
}

bool isVglStarted()
{
    return vglStarted;
}

bool isDspStarted()
{
    return dspStarted;
}
