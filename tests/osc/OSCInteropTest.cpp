// Our packets against an independent OSC implementation (liblo's tools).
#include "osc/OSCPacket.h"
#include "osc/UDP.h"

#include "support/OscTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kToolWaitMs = 5000;

bool haveTool(const char* path)
{
    return access(path, X_OK) == 0;
}

// A child process whose standard output is read through a pipe; killed and
// reaped when the object goes.
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments)
    {
        int fds[2];
        // On failure both members keep -1, so output() returns an empty string and the destructor
        // has nothing to end or close.
        if (pipe(fds) != 0)
            return;
        mPid = fork();
        if (mPid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            // execv takes a null-terminated array; the first entry is both the path and the
            // program's own name.
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit ends this copy of the test process without
            // running its exit handlers or flushing its inherited stdio buffers a second time.
            _exit(127);
        }
        // The parent only reads. While it held a write end itself, read() could not report the end
        // of the output.
        close(fds[1]);
        mOut = fds[0];
        // Reading must not block: output() is polled while the child is still running.
        fcntl(mOut, F_SETFL, O_NONBLOCK);
    }
    ~Child()
    {
        // The check matters because kill() with -1 would signal every process this user may
        // signal.
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
        if (mOut >= 0)
            close(mOut);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // What the child wrote so far.
    const std::string& output()
    {
        char buffer[512];
        ssize_t n;
        // Stops at 0, the end of the output, or at -1, nothing waiting yet. What was read before
        // stays in mOutput, so each call returns the whole text so far.
        while (mOut >= 0 && (n = read(mOut, buffer, sizeof buffer)) > 0)
            mOutput.append(buffer, static_cast<size_t>(n));
        return mOutput;
    }
    // Waits for the child to end and returns all it wrote.
    std::string finish()
    {
        // Nothing empties the pipe during this wait, so a child used with finish() must write no
        // more than the pipe holds.
        waitUntil([&] { return waitpid(mPid, nullptr, WNOHANG) == mPid; }, kToolWaitMs);
        mPid = -1;
        return output();
    }

private:
    pid_t mPid = -1;
    int mOut = -1;
    std::string mOutput;
};

TEST(OSCInteropTest, ReadsWhatLibloWrites)
{
    if (!haveTool("/usr/bin/oscsend"))
        GTEST_SKIP() << "oscsend (Debian liblo-tools) is not installed";
    // oscsend writes the message to its standard output: no network involved.
    Child sender({"/usr/bin/oscsend", "-", "/gw/mix", "sfis", "abc", "1.5", "-7", "four"});
    const std::string bytes = sender.finish();
    ASSERT_FALSE(bytes.empty());
    int messages = 0;
    OSC::splitPacket(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), UDP::Endpoint{},
                     [&](OSC::TMessage& message) {
                         ++messages;
                         EXPECT_STREQ(message.address, "/gw/mix");
                         EXPECT_STREQ(message.readString(), "abc");
                         // 1.5 has an exact binary form, so plain equality holds here.
                         EXPECT_EQ(message.readFloat(), 1.5f);
                         EXPECT_EQ(message.readInt(), -7);
                         EXPECT_STREQ(message.readString(), "four");
                         EXPECT_FALSE(message.hasArguments());
                     });
    EXPECT_EQ(messages, 1);
}

TEST(OSCInteropTest, LibloReadsWhatWeWrite)
{
    if (!haveTool("/usr/bin/oscdump"))
        GTEST_SKIP() << "oscdump (Debian liblo-tools) is not installed";
    const uint32_t port = findFreeUdpPorts(1);
    ASSERT_NE(port, 0u);
    // -L makes oscdump write line by line; into a pipe it would otherwise keep its text in a
    // buffer.
    Child dump({"/usr/bin/oscdump", "-L", std::to_string(port)});

    const std::vector<uint8_t> pong = writePacket([](OSC::TPacketWriter& writer) {
        writer.beginMessage("/__PONG", 1);
        writer.addString("studio-23");
        writer.endMessage();
    });
    const std::vector<uint8_t> bundle = writePacket([](OSC::TPacketWriter& writer) {
        // The 64-bit time tag is printed as two hexadecimal words, seconds and fraction, so 5
        // shows up as 00000000.00000005.
        writer.beginBundle(5);
        writer.beginMessage("/x", 2);
        writer.addFloat(1.0f);
        writer.addFloat(-2.5f);
        writer.endMessage();
    });
    UDP::Socket socket;
    ASSERT_EQ(socket.open(nullptr, nullptr, nullptr), 0);
    UDP::Endpoint destination;
    destination.fromKind(1, port);
    // Sent again until the tool, which starts in its own time, has shown both.
    const bool shown = waitUntil(
        [&] {
            socket.send(pong.data(), pong.size(), destination);
            socket.send(bundle.data(), bundle.size(), destination);
            const std::string& out = dump.output();
            return out.find("/__PONG s \"studio-23\"") != std::string::npos &&
                   out.find("00000000.00000005 /x ff 1.000000 -2.500000") != std::string::npos;
        },
        kToolWaitMs, 50);
    EXPECT_TRUE(shown) << dump.output();
}

} // namespace
