/*
 * Swaps the library's start and exit steps for recorders and checks which steps run, in what
 * order, and what the caller gets back when one fails or throws. The fixture installs the
 * recording steps before each of its tests and puts the default ones back afterwards, because
 * steps and started flags are shared by the whole process. One plain test runs the default steps
 * instead. The death tests cover the fatal errors, which end the process, so they run in child
 * processes and are judged by exit code and error output.
 */
#include "gp/LibraryStart.h"

#include "gp/BlockPool.h"
#include "gp/FileType.h"
#include "gp/Messages.h"
#include "gp/SettingsStore.h"
#include "gp/Thread.h"
#include "platform/UserMessages.h"
#include "support/RegistrySandbox.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Steps that write their names into a log; one of them may be told to fail.
struct StepLog {
    // Names in the order the steps ran. The name is logged before the failing and throwing checks,
    // so a step that fails is in the list too.
    std::vector<std::string> calls;
    // Name of the step that returns false. Only functions made by step() look at it; those made by
    // undo() have no result and can fail only through throwing.
    std::string failing;
    std::string throwing;

    // The returned function holds a pointer to this log and reads failing and throwing when it
    // runs. A test can therefore change them after the steps are installed, but the log must
    // outlive the steps and stay at its address.
    std::function<bool()> step(const std::string& name)
    {
        return [this, name] {
            calls.push_back(name);
            if (name == throwing)
                throw std::bad_alloc();
            return name != failing;
        };
    }
    std::function<void()> undo(const std::string& name)
    {
        return [this, name] {
            calls.push_back(name);
            if (name == throwing)
                throw std::bad_alloc();
        };
    }

    // The braces fill the step struct by position, so the order here must match its fields.
    // exitFileTypeTable is made by step() because it returns a bool, although it belongs to the
    // exit side.
    GpStartSteps gp()
    {
        return {step("initSystemInfo"),   step("installOutOfMemoryHandler"), step("initCriticalSectionPool"),
                step("attachMainThread"), step("initFileTypeTable"),         step("exitFileTypeTable"),
                undo("detachMainThread"), undo("exitCriticalSectionPool"),   undo("removeOutOfMemoryHandler")};
    }
    UiaStartSteps uia()
    {
        return {step("initKeyTable"),         step("initKeyNames"),           step("initDefaultFont"),
                step("initScreenDC"),         step("registerWindowClasses"),  step("initStandardCursors"),
                undo("exitStandardCursors"), undo("unregisterWindowClasses"), undo("exitScreenDC"),
                undo("exitDefaultFont"),      undo("exitKeyNames")};
    }
    // initRegionPool is made by undo(), so it has no result to refuse with; a test can make this
    // start fail only by throwing.
    VglStartSteps vgl() { return {undo("initRegionPool"), undo("clearFormKinds"), undo("clearControlKinds"), undo("exitRegionPool")}; }
};

using Calls = std::vector<std::string>;

// Full start order. A start that stops early leaves a leading part of this list in the log.
const Calls kGpStart = {"initSystemInfo", "installOutOfMemoryHandler", "initCriticalSectionPool", "attachMainThread",
                        "initFileTypeTable"};
// Exit order, also expected in full after a refused start, however few start steps were reached.
const Calls kGpExit = {"exitFileTypeTable", "detachMainThread", "exitCriticalSectionPool", "removeOutOfMemoryHandler"};
const Calls kUiaStart = {"initKeyTable", "initKeyNames", "initDefaultFont", "initScreenDC", "registerWindowClasses",
                         "initStandardCursors"};
// Five entries against six start steps: initKeyTable has no exit counterpart.
const Calls kUiaExit = {"exitStandardCursors", "unregisterWindowClasses", "exitScreenDC", "exitDefaultFont", "exitKeyNames"};

// Concatenates the lists in argument order into the one sequence a log is compared with.
Calls join(std::initializer_list<Calls> parts)
{
    Calls all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class LibraryStartTest : public ::testing::Test {
protected:
    // Runs before each fixture test; the installed functions point into this fixture's log.
    void SetUp() override
    {
        setGpStartSteps(log.gp());
        setUiaStartSteps(log.uia());
        setVglStartSteps(log.vgl());
    }
    void TearDown() override
    {
        // Must come first: the exit calls below run the recording undo steps, and one still named
        // in throwing would throw out of the clean-up.
        log.throwing.clear();
        // Exits run in the reverse of the order GP, UIA, VGL, DSP. Each is guarded by its flag, so
        // a test may end with any of the four still started.
        if (isDspStarted())
            Exit_DSP();
        if (isVglStarted())
            Exit_VGL();
        if (isUiaStarted())
            Exit_UIA();
        if (isGpStarted())
            Exit_GP();
        // The recorders point into log, which dies with the fixture, so they must not stay
        // installed for later tests.
        setGpStartSteps(defaultGpStartSteps());
        setUiaStartSteps(defaultUiaStartSteps());
        setVglStartSteps(defaultVglStartSteps());
    }

    StepLog log;
};

TEST_F(LibraryStartTest, StartAndExitRunTheirStepsInOrder)
{
    EXPECT_EQ(Init_GP(kGpVersion, kBuildWord), 1);
    EXPECT_TRUE(isGpStarted());
    EXPECT_EQ(Init_UIA(kUiaVersion, kBuildWord), 1);
    EXPECT_EQ(Init_VGL(kVglVersion, kBuildWord), 1);
    EXPECT_EQ(Init_DSP(kDspVersion, kBuildWord), 1);
    EXPECT_TRUE(isUiaStarted() && isVglStarted() && isDspStarted());
    Exit_DSP();
    Exit_VGL();
    Exit_UIA();
    Exit_GP();
    EXPECT_FALSE(isGpStarted() || isUiaStarted() || isVglStarted() || isDspStarted());
    // Starting and exiting DSP adds no name to the log, so only the GP, UIA and VGL lists appear.
    EXPECT_EQ(log.calls, join({kGpStart, kUiaStart, {"initRegionPool"}, {"clearFormKinds", "clearControlKinds", "exitRegionPool"},
                               kUiaExit, kGpExit}));
}

TEST_F(LibraryStartTest, AFailingGpStepStopsTheStartAndUndoesIt)
{
    // A false result from the handler, pool or thread step refuses the start. initSystemInfo
    // refuses it only by throwing, since its false result is ignored.
    const struct {
        const char* failing;
        const char* throwing;
        Calls startCalls;
        int result;
    } cases[] = {
        {"installOutOfMemoryHandler", "", {"initSystemInfo", "installOutOfMemoryHandler"}, 0},
        {"initCriticalSectionPool", "", {"initSystemInfo", "installOutOfMemoryHandler", "initCriticalSectionPool"}, 0},
        {"attachMainThread", "", {"initSystemInfo", "installOutOfMemoryHandler", "initCriticalSectionPool", "attachMainThread"}, 0},
        {"", "initCriticalSectionPool", {"initSystemInfo", "installOutOfMemoryHandler", "initCriticalSectionPool"}, 0},
        {"", "initSystemInfo", {"initSystemInfo"}, 0},
        // These two results are not looked at.
        {"initSystemInfo", "", kGpStart, 1},
        {"initFileTypeTable", "", kGpStart, 1},
    };
    for (const auto& c : cases) {
        log.calls.clear();
        // Both names are set for each row, so nothing carries over from the row before.
        log.failing = c.failing;
        log.throwing = c.throwing;
        EXPECT_EQ(Init_GP(kGpVersion, kBuildWord), c.result) << c.failing << c.throwing;
        EXPECT_EQ(isGpStarted(), c.result == 1);
        // A refused start expects the whole exit list behind the steps that ran. With
        // initSystemInfo throwing, that is one start name followed by four exit names.
        const Calls expected = c.result ? c.startCalls : join({c.startCalls, kGpExit});
        EXPECT_EQ(log.calls, expected) << c.failing << c.throwing;
        // A row that started must be ended here, because a second Init_GP is fatal and would end
        // the test program.
        if (isGpStarted())
            Exit_GP();
    }
}

TEST_F(LibraryStartTest, AFailingUiaStepStopsTheStartAndUndoesIt)
{
    // Unlike GP, a false result from each of the UIA steps refuses the start.
    for (size_t i = 0; i < kUiaStart.size(); ++i) {
        log.calls.clear();
        log.failing = kUiaStart[i];
        EXPECT_EQ(Init_UIA(kUiaVersion, kBuildWord), 0);
        EXPECT_FALSE(isUiaStarted());
        // The + 1 includes the failing step itself. For i = 2, initDefaultFont fails, so the log
        // holds three start names and then all five exit names.
        const Calls expected = join({Calls(kUiaStart.begin(), kUiaStart.begin() + static_cast<long>(i) + 1), kUiaExit});
        EXPECT_EQ(log.calls, expected);
    }
    // failing is cleared so that the zero result can come only from the exception, which must not
    // escape Init_UIA.
    log.failing.clear();
    log.throwing = "initScreenDC";
    EXPECT_EQ(Init_UIA(kUiaVersion, kBuildWord), 0);
}

TEST_F(LibraryStartTest, ASecondUiaStartLeavesTheFirstAlone)
{
    ASSERT_EQ(Init_UIA(kUiaVersion, kBuildWord), 1);
    log.calls.clear();
    // A repeated UIA start reports success without running a step, while a repeated start of GP,
    // VGL or DSP is fatal.
    EXPECT_EQ(Init_UIA(kUiaVersion, kBuildWord), 1);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(isUiaStarted());
}

TEST_F(LibraryStartTest, VglNeedsOnlyTheVersionsOfGpAndUia)
{
    // Neither GP nor UIA has been started at this point, and the start still succeeds.
    EXPECT_EQ(Init_VGL(kVglVersion, kBuildWord), 1);
    EXPECT_FALSE(isUiaStarted());
    Exit_VGL();

    log.throwing = "initRegionPool";
    log.calls.clear();
    EXPECT_EQ(Init_VGL(kVglVersion, kBuildWord), 0);
    EXPECT_FALSE(isVglStarted());
    // The region pool step threw, yet all three exit steps still run after it.
    EXPECT_EQ(log.calls, (Calls{"initRegionPool", "clearFormKinds", "clearControlKinds", "exitRegionPool"}));
}

TEST_F(LibraryStartTest, ExitDestroysTheSettingsStore)
{
    RegistrySandbox sandbox;
    ASSERT_EQ(Init_GP(kGpVersion, kBuildWord), 1);
    createSettingsStore("ZVL Gustwhirler");
    globalSettingsStore->writeInt("x", 5, 0);
    Exit_GP();
    EXPECT_EQ(globalSettingsStore, nullptr);
    // It was flushed on the way out.
    sandbox.restart();
    createSettingsStore("ZVL Gustwhirler");
    // Starts at 0 so that the 5 checked below must come from the stored value.
    int32_t x = 0;
    EXPECT_TRUE(globalSettingsStore->readInt("x", 0, x, SettingsScope::User));
    EXPECT_EQ(x, 5);
    // GP was not started again, so TearDown will not call Exit_GP. The test has to destroy this
    // second store itself, while the sandbox is still in scope.
    destroySettingsStore();
}

// Uses no fixture, so the default steps run. That depends on each earlier TearDown having restored
// them.
TEST(LibraryStartRealStepsTest, TheLandedStepsAreConnected)
{
    // The started flag belongs to the process; if an earlier test had left GP running, the Init_GP
    // below would be fatal.
    ASSERT_FALSE(isGpStarted());
    ASSERT_EQ(Init_GP(kGpVersion, kBuildWord), 1);
    EXPECT_TRUE(isFileTypeTableBuilt());
    EXPECT_TRUE(isMainThreadAttached());
    EXPECT_NE(currentMainThread(), nullptr);
    Exit_GP();
    EXPECT_FALSE(isFileTypeTableBuilt());
    EXPECT_FALSE(isMainThreadAttached());
    // A start after an exit works again.
    ASSERT_EQ(Init_GP(kGpVersion, kBuildWord), 1);
    Exit_GP();

    ASSERT_EQ(Init_VGL(kVglVersion, kBuildWord), 1);
    EXPECT_TRUE(regionPool().isConfigured());
    Exit_VGL();
    EXPECT_FALSE(regionPool().isConfigured());
}

// ---- fatal start-up errors -------------------------------------------------

const char kFatalFromStart[] = "Error .*LibraryStart\\.cpp:[0-9]+";

TEST(LibraryStartDeathTest, VersionMismatchesEndTheProgram)
{
    // Rows change the version, the build word, or pass another library's version. Init_GP with the
    // UIA version and Init_UIA with the GP version are both refused.
    const struct {
        int (*start)(uint32_t, uint32_t);
        uint32_t version;
        uint32_t build;
    } cases[] = {
        {Init_GP, kGpVersion + 1, kBuildWord},   {Init_GP, kGpVersion, 0x60032},     {Init_GP, kGpVersion, 0x70031},
        {Init_GP, kUiaVersion, kBuildWord},      {Init_UIA, kGpVersion, kBuildWord}, {Init_UIA, kUiaVersion, 0x50031},
        {Init_VGL, 0x3000001, kBuildWord},       {Init_VGL, kVglVersion, 0x31},      {Init_DSP, 0x70001, kBuildWord},
        {Init_DSP, kDspVersion, 0x60030},
    };
    // Each start runs in a child process, so the loop survives the exit and the started flags here
    // stay unchanged.
    for (const auto& c : cases)
        EXPECT_EXIT(c.start(c.version, c.build), ::testing::ExitedWithCode(1), kFatalFromStart)
            << std::hex << c.version << " " << c.build;
}

// Runs body in a child process; its exit code and what it wrote to standard error.
std::pair<int, std::string> runInChild(const std::function<void()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, ""};
    const pid_t child = fork();
    if (child == 0) {
        // Descriptor 2 now leads into the pipe, so whatever body writes to standard error reaches
        // the parent.
        dup2(fds[1], 2);
        close(fds[0]);
        body();
        // Reached only when body returns. _exit ends the child without running exit handlers or
        // static destructors copied from the test program.
        _exit(0);
    }
    // The parent must give up its write end, or the read loop below would never see the end of the
    // data.
    close(fds[1]);
    std::string output;
    char buffer[256];
    ssize_t n;
    // The pipe is drained before waitpid; a child blocked on a full pipe could not exit while the
    // parent waited for it.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit code and is reported as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// EXPECT_EXIT only matches a pattern and does not hand the text back, so this test collects the
// messages with runInChild and compares them.
TEST(LibraryStartDeathTest, EachFailedCheckNamesItsOwnLine)
{
    const uint32_t words[3][2] = {{kGpVersion + 1, kBuildWord}, {kGpVersion, 0x60032}, {kGpVersion, 0x70031}};
    std::vector<std::string> reports;
    for (const auto& w : words) {
        const auto [code, output] = runInChild([&] { checkGpVersion(w[0], w[1]); });
        EXPECT_EQ(code, 1);
        const size_t at = output.find("Error ");
        ASSERT_NE(at, std::string::npos) << output;
        EXPECT_NE(output.find("LibraryStart.cpp:", at), std::string::npos) << output;
        // Keeps the text from "Error " on, so anything printed before it cannot make two reports
        // differ.
        reports.push_back(output.substr(at));
    }
    EXPECT_NE(reports[0], reports[1]);
    EXPECT_NE(reports[1], reports[2]);
    EXPECT_NE(reports[0], reports[2]);
    // Control case: with matching words checkGpVersion returns, body ends and the child exits with
    // 0.
    EXPECT_EQ(runInChild([] { checkGpVersion(kGpVersion, kBuildWord); }).first, 0);
}

TEST(LibraryStartDeathTest, SecondStartsOfGpVglAndDspAreFatal)
{
    // Both calls sit in the statement that the child runs, so the first start does not leave this
    // process started.
    EXPECT_EXIT(
        {
            Init_GP(kGpVersion, kBuildWord);
            Init_GP(kGpVersion, kBuildWord);
        },
        ::testing::ExitedWithCode(1), kFatalFromStart);
    EXPECT_EXIT(
        {
            Init_VGL(kVglVersion, kBuildWord);
            Init_VGL(kVglVersion, kBuildWord);
        },
        ::testing::ExitedWithCode(1), kFatalFromStart);
    EXPECT_EXIT(
        {
            Init_DSP(kDspVersion, kBuildWord);
            Init_DSP(kDspVersion, kBuildWord);
        },
        ::testing::ExitedWithCode(1), kFatalFromStart);
}

TEST(LibraryStartDeathTest, TheFatalMessageCarriesTheCaption)
{
    // Version 0 provokes the error. The caption is set in the child only, so messages of other
    // tests do not pick it up.
    EXPECT_EXIT(
        {
            setMessageCaption("ZVL Gustwhirler");
            Init_DSP(0, kBuildWord);
        },
        ::testing::ExitedWithCode(1), "ZVL Gustwhirler: Error .*LibraryStart\\.cpp:[0-9]+");
}

} // namespace
