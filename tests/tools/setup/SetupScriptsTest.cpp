// run.sh and tools/install-deps.sh run against stand-ins for the commands
// they call (dpkg-query, apt-get, cmake, the built programs), which write
// down how they were called: what a second run skips, and how a busy apt is
// waited for.
#include "support/ServerProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

struct ScriptRun {
    // Stays -1 unless the script was started and seen to exit normally, so a script that hangs or
    // dies by a signal is not taken for a success.
    int status = -1;
    std::string output;
};

class ScriptWorld {
public:
    ScriptWorld() { fs::create_directories(bin()); }

    std::string bin() const { return mFolder.file("bin"); }
    std::string file(const std::string& name) const { return mFolder.file(name); }

    // A command on the world's PATH: its arguments appended to calls.log
    // under its name, then body.
    void command(const std::string& name, const std::string& body = "exit 0")
    {
        // The call is logged before the body runs, so one whose body exits with an error is still
        // counted. $* joins the arguments with spaces, which gives one line per call, such as
        // "apt-get -o DPkg::Lock::Timeout=600 update".
        writeScript(bin() + "/" + name,
                    "echo \"" + name + " $*\" >> '" + file("calls.log") + "'\n" + body + "\n");
    }

    // Writes no call log of its own, which suits programs that a script calls by path and not
    // through the PATH.
    static void writeScript(const std::string& path, const std::string& body)
    {
        fs::create_directories(fs::path(path).parent_path());
        // The unnamed stream closes at the end of this statement, so the script is complete before
        // anything can run it.
        std::ofstream(path) << "#!/usr/bin/env bash\n" << body;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    }

    ScriptRun run(const std::string& script, const std::vector<std::string>& arguments = {},
                  std::vector<std::pair<std::string, std::string>> environment = {})
    {
        std::vector<std::string> argv{"bash", script};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const char* path = std::getenv("PATH");
        environment.emplace_back("PATH", bin() + ":" + (path ? path : "/usr/bin:/bin"));
        ServerProcess process;
        ScriptRun result;
        // Each run logs to a file of its own (run-1.log, run-2.log), which keeps the output of one
        // run out of the next.
        if (!process.start(argv, environment, file("run-" + std::to_string(++mRuns) + ".log")))
            return result;
        int status = 0;
        if (process.waitForExit(60000, status) && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        result.output = process.log();
        return result;
    }

    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        // Before the first logged call there is no file; the stream then fails to open and the
        // list comes back empty, which reads as no calls.
        std::ifstream in(file("calls.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void forgetCalls() const { fs::remove(file("calls.log")); }

private:
    TempDir mFolder;
    int mRuns = 0;
};

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& start)
{
    // Looking backwards from position 0 can match only at the start of the line, so the text
    // further along a line does not count.
    for (const std::string& line : lines)
        if (line.rfind(start, 0) == 0)
            return true;
    return false;
}

int countStartingWith(const std::vector<std::string>& lines, const std::string& start)
{
    int n = 0;
    for (const std::string& line : lines)
        n += line.rfind(start, 0) == 0;
    return n;
}

// What dpkg-query says of the packages it is asked for (after its format
// argument): each is installed but the one named.
std::string installedExcept(const std::string& missing)
{
    // The shift drops the two arguments before the package names. The missing package gets no
    // line, but the exit status is 0 all the same, so the script can learn of it only from the
    // output.
    return "shift 2\nfor p in \"$@\"; do [ \"$p\" = '" + missing + "' ] || echo \"$p install ok installed\"; done";
}

const std::string kInstallDeps = std::string(GW_SOURCE_DIR) + "/tools/install-deps.sh";

// The locale the number tests need is there; the user is root.
void commonCommands(ScriptWorld& world)
{
    world.command("locale", "echo de_DE.utf8");
    world.command("id", "echo 0");
}

} // namespace

TEST(InstallDepsScriptTest, EveryPackageInstalledLeavesAptAlone)
{
    ScriptWorld world;
    commonCommands(world);
    world.command("dpkg-query", installedExcept(""));
    // Should apt-get be called after all, it fails, so the exit status may show it as well as the
    // log.
    world.command("apt-get", "exit 1");
    const ScriptRun run = world.run(kInstallDeps, {});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(anyStartsWith(world.calls(), "apt-get")) << run.output;
}

TEST(InstallDepsScriptTest, ABusyAptIsWaitedForAndSaidSo)
{
    ScriptWorld world;
    commonCommands(world);
    // zenity is missing; the package lists' lock is held for the first two
    // tries of the update.
    world.command("dpkg-query", installedExcept("zenity"));
    const std::string tries = world.file("tries");
    world.command("apt-get", "if [ \"${@: -1}\" = update ] && [ \"$(cat '" + tries + "' 2>/dev/null | wc -l)\" -lt 2 ]; then\n"
                             "  echo x >> '" + tries + "'\n"
                             "  echo 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 7 (apt-get)' >&2\n"
                             "  exit 100\n"
                             "fi");
    const ScriptRun run = world.run(kInstallDeps, {}, {{"GW_APT_RETRY_SECONDS", "0"}});
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> calls = world.calls();
    // Two updates are refused, with 0 and then 1 line in the tries file; the third finds 2 lines
    // and succeeds.
    EXPECT_EQ(countStartingWith(calls, "apt-get -o DPkg::Lock::Timeout=600 update"), 3) << run.output;
    EXPECT_TRUE(anyStartsWith(calls, "apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends zenity"))
        << run.output;
    EXPECT_NE(run.output.find("waiting up to 600 seconds"), std::string::npos) << run.output;
    // Said once, not at every try.
    EXPECT_EQ(run.output.find("waiting up to"), run.output.rfind("waiting up to")) << run.output;
}

TEST(InstallDepsScriptTest, AnotherAptFailureIsNotRetried)
{
    ScriptWorld world;
    commonCommands(world);
    world.command("dpkg-query", installedExcept("zenity"));
    // The exit status is 100 as in the busy case, so only the message tells the two failures
    // apart.
    world.command("apt-get", "echo 'E: Unable to locate package zenity' >&2; exit 100");
    const ScriptRun run = world.run(kInstallDeps, {}, {{"GW_APT_RETRY_SECONDS", "0"}});
    EXPECT_NE(run.status, 0) << run.output;
    // Counts apt-get calls of every kind: after the first failure there is neither another try nor
    // a further step.
    EXPECT_EQ(countStartingWith(world.calls(), "apt-get"), 1) << run.output;
    EXPECT_NE(run.output.find("Unable to locate package"), std::string::npos) << run.output;
}

// run.sh in a copy of the tree whose build and programs are stand-ins.
TEST(RunScriptTest, ASecondRunConfiguresNothing)
{
    ScriptWorld world;
    const std::string tree = world.file("tree");
    fs::create_directories(tree + "/tools");
    fs::copy_file(std::string(GW_SOURCE_DIR) + "/run.sh", tree + "/run.sh");
    ScriptWorld::writeScript(tree + "/tools/install-deps.sh", "exit 0\n");
    ScriptWorld::writeScript(tree + "/build/release/tools/library/gwLibrarySetup", "exit 0\n");
    ScriptWorld::writeScript(tree + "/build/release/DorvelUI/program/gustwhirler",
                             "echo \"gustwhirler $*\" >> '" + world.file("calls.log") + "'\n");
    // cmake's configure writes what a configured tree holds.
    world.command("cmake", "if [ \"$1\" = -S ]; then\n"
                           "  mkdir -p build/release\n"
                           "  touch build/release/build.ninja\n"
                           "  echo CMAKE_BUILD_TYPE:STRING=Release > build/release/CMakeCache.txt\n"
                           "fi");

    const ScriptRun first = world.run(tree + "/run.sh", {"--some-argument"});
    EXPECT_EQ(first.status, 0) << first.output;
    std::vector<std::string> calls = world.calls();
    EXPECT_TRUE(anyStartsWith(calls, "cmake -S . -B build/release")) << first.output;
    EXPECT_TRUE(anyStartsWith(calls, "cmake --build build/release")) << first.output;
    EXPECT_TRUE(anyStartsWith(calls, "gustwhirler --some-argument")) << first.output;

    // Without this the configure call of the first run would still be in the log and the check for
    // none would fail.
    world.forgetCalls();
    const ScriptRun second = world.run(tree + "/run.sh");
    EXPECT_EQ(second.status, 0) << second.output;
    calls = world.calls();
    EXPECT_FALSE(anyStartsWith(calls, "cmake -S")) << second.output;
    // The build step is expected on the second run too; only configuring is skipped.
    EXPECT_TRUE(anyStartsWith(calls, "cmake --build build/release")) << second.output;

    // A tree configured for another build type is configured again.
    std::ofstream(tree + "/build/release/CMakeCache.txt") << "CMAKE_BUILD_TYPE:STRING=Debug\n";
    // The cache file now says Debug alone, while build.ninja is still there, so the build type is
    // what has to bring the configure call back.
    world.forgetCalls();
    EXPECT_EQ(world.run(tree + "/run.sh").status, 0);
    EXPECT_TRUE(anyStartsWith(world.calls(), "cmake -S . -B build/release"));
}
