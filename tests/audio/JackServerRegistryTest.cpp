/*
 * Checks how JackServerRegistry reads the file in which JACK notes its servers, and how it frees
 * the places of dead servers whose names carry a given stem. The first tests write registry files
 * of their own into a temporary folder and compare the places, and mostly the raw bytes,
 * afterwards. The last two start a real jackd and look at the default registry through placeOf, so
 * they are skipped where jackd is not installed.
 */
#include "JackTestRig.h"

#include "support/FileBytes.h"
#include "support/JackServerRegistry.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Header and places take the first 24 + 8 * 264 = 2136 bytes; registryWith leaves the rest zero.
constexpr size_t kRegistrySize = 70744;
// A place is a 4-byte process id followed by the server's name, zero-filled to the end.
constexpr size_t kPlaceSize = 264;

// A process id that no process has: a child that has ended and been reaped.
pid_t deadPid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    // Until it is reaped, an ended child is a zombie whose id still exists, so it would pass for a
    // live process.
    waitpid(pid, nullptr, 0);
    return pid;
}

std::string ourPrefix()
{
    // User 1000 gets "jack-1000:", which makes a full registry name such as
    // "jack-1000:gwjack-1-0:".
    return "jack-" + std::to_string(getuid()) + ":";
}

void put32(std::string& bytes, size_t at, uint32_t v)
{
    // Copies in the machine's own byte order; the caller keeps at + 4 within the string, which
    // does not grow.
    std::memcpy(&bytes[at], &v, sizeof v);
}

// A registry as JACK lays it out, with the given places taken.
std::string registryWith(const std::vector<JackServerRegistry::Place>& taken)
{
    // Zeros make every place free: process id 0 and an empty name.
    std::string bytes(kRegistrySize, '\0');
    put32(bytes, 0, 0x4a41434b);
    put32(bytes, 8, 1);
    put32(bytes, 12, kRegistrySize);
    put32(bytes, 16, 24 + 8 * kPlaceSize);
    put32(bytes, 20, 268);
    for (size_t i = 0; i < taken.size(); ++i) {
        // Place 1, for example, has its id at 24 + 264 = 288 and its name at 292.
        put32(bytes, 24 + i * kPlaceSize, uint32_t(taken[i].pid));
        // Replaces as many bytes as it inserts, so the total size and all later offsets stay as
        // they are.
        bytes.replace(28 + i * kPlaceSize, taken[i].server.size(), taken[i].server);
    }
    return bytes;
}

// Answers the process id as text, so that an empty string can stand for "no place". The registry's
// names end in a colon, which is added here before comparing.
std::string placeOf(const std::string& server)
{
    for (const auto& place : JackServerRegistry().places())
        if (place.server == ourPrefix() + server + ":")
            return std::to_string(place.pid);
    return "";
}

} // namespace

TEST(JackServerRegistry, FreesOnlyThePlacesOfOurDeadTestServers)
{
    struct Case {
        const char* what;
        pid_t pid;
        std::string server;
        bool freed;
    };
    const pid_t dead = deadPid();
    const std::string otherUser = "jack-" + std::to_string(getuid() + 1) + ":";
    // Each row that must stay differs from a reclaimable one in a single respect: its process
    // lives, its stem is another, or its user is another.
    const std::vector<Case> cases = {
        {"dead test server", dead, ourPrefix() + "gwjack-1-0:", true},
        {"another dead test server", dead, ourPrefix() + "gwjack-2-5:", true},
        {"live test server", getpid(), ourPrefix() + "gwjack-3-0:", false},
        {"dead server of another name", dead, ourPrefix() + "default:", false},
        {"dead server whose name only starts like ours", dead, ourPrefix() + "gwjackx-1-0:", false},
        {"dead test server of another user", dead, otherUser + "gwjack-4-0:", false},
    };
    std::vector<JackServerRegistry::Place> taken;
    for (const Case& c : cases)
        taken.push_back({c.pid, c.server});
    TempDir folder;
    const std::string file = folder.file("jack-shm-registry");
    writeFileBytes(file, registryWith(taken));
    JackServerRegistry registry(file);
    // Six of the eight places are taken; freeing two of them makes four.
    EXPECT_EQ(registry.freePlaces(), 2);

    EXPECT_EQ(registry.reclaimDeadPlaces("gwjack"), 2);

    const auto places = registry.places();
    ASSERT_EQ(places.size(), size_t(JackServerRegistry::kPlaces));
    // Case i was written to place i, and reclaiming must not move the places that stay, so one
    // index serves both lists.
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(places[i].pid, cases[i].freed ? 0 : cases[i].pid) << cases[i].what;
        EXPECT_EQ(places[i].server, cases[i].freed ? "" : cases[i].server) << cases[i].what;
    }
    EXPECT_EQ(registry.freePlaces(), 4);
    // Nothing past the places changes.
    EXPECT_EQ(readFileBytes(file).substr(24 + 8 * kPlaceSize), registryWith({}).substr(24 + 8 * kPlaceSize));
}

TEST(JackServerRegistry, LeavesARegistryOfAnUnknownLayoutAlone)
{
    TempDir folder;
    const std::string file = folder.file("jack-shm-registry");
    // Flips one bit of the first header word, then of the word that holds the end of the places.
    // The rest is valid and includes a dead test server, so only the header check keeps that place
    // from being freed.
    for (size_t corrupt : {size_t(0), size_t(16)}) {
        std::string bytes = registryWith({{deadPid(), ourPrefix() + "gwjack-1-0:"}});
        bytes[corrupt] ^= 1;
        writeFileBytes(file, bytes);
        JackServerRegistry registry(file);
        EXPECT_TRUE(registry.places().empty()) << corrupt;
        EXPECT_EQ(registry.reclaimDeadPlaces("gwjack"), 0) << corrupt;
        EXPECT_EQ(readFileBytes(file), bytes) << corrupt;
    }
    // Four bytes are less than the header alone, so the reader must check the length first.
    writeFileBytes(file, "JACK");
    EXPECT_TRUE(JackServerRegistry(file).places().empty());
}

TEST(JackServerRegistry, NoRegistryYetHasEveryPlaceFree)
{
    TempDir folder;
    JackServerRegistry registry(folder.file("none"));
    // A missing file must count as all free: JackTestServer waits for a free place before it
    // starts the jackd that would create the file.
    EXPECT_EQ(registry.freePlaces(), JackServerRegistry::kPlaces);
    EXPECT_EQ(registry.reclaimDeadPlaces("gwjack"), 0);
}

// The fault itself: JACK keeps the place of a killed server.
TEST(JackServerRegistry, AKilledJackdKeepsItsPlaceUntilReclaimed)
{
    if (!programAvailable("jackd"))
        GTEST_SKIP() << "jackd is not installed on this machine";
    TempDir folder;
    const std::string name = uniqueServerName(JackTestServer::kStem);
    JackServerRegistry().reclaimDeadPlaces(JackTestServer::kStem);
    ASSERT_GT(JackServerRegistry().freePlaces(), 0);
    ServerProcess jackd;
    ASSERT_TRUE(jackd.start({"jackd", "-n", name, "-d", "dummy", "-r", "48000", "-p", "256"},
                            {{"JACK_NO_AUDIO_RESERVATION", "1"}}, folder.file("jackd.log")));
    // jackd enters itself some time after its process starts, so wait for the place to show its
    // id.
    ASSERT_TRUE(ServerProcess::waitFor([&] { return placeOf(name) == std::to_string(jackd.pid()); }, 10000))
        << jackd.log();

    const pid_t pid = jackd.pid();
    // SIGKILL cannot be caught, so jackd gets no chance to clear its place.
    kill(pid, SIGKILL);
    jackd.stop();
    EXPECT_EQ(placeOf(name), std::to_string(pid)) << "JACK freed the place itself";

    // At least one, since dead servers of other tests share the stem and may be freed by the same
    // call.
    EXPECT_GE(JackServerRegistry().reclaimDeadPlaces(JackTestServer::kStem), 1);
    EXPECT_EQ(placeOf(name), "");
}

TEST(JackServerRegistry, ATestServerLeavesNoPlaceBehindEvenWhenKilled)
{
    if (!programAvailable("jackd"))
        GTEST_SKIP() << "jackd is not installed on this machine";
    std::string name;
    {
        JackTestServer server(48000, 256);
        ASSERT_TRUE(server.ready()) << server.log();
        name = server.name();
        const std::string pid = placeOf(name);
        ASSERT_FALSE(pid.empty());
        // The id comes from the registry, as JackTestServer does not give out its process. The end
        // of the scope then runs its destructor, which must free the place of a server that is
        // already dead.
        kill(pid_t(std::stoi(pid)), SIGKILL);
    }
    EXPECT_EQ(placeOf(name), "");
}
