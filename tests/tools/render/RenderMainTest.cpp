// gwRender run as a program: a preset of a General MIDI bank and an AKAI
// program named by its location, each rendered from a MIDI file into a WAV
// file that holds the note at its pitch.

#include "Engine/Import/AkaiReader.h"
#include "gp/LocationPath.h"
#include "support/AkaiImageWriter.h"
#include "support/FileBytes.h"
#include "support/MidiFileWriter.h"
#include "support/SignalGen.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr const char* kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Runs gwRender with arguments; its exit status.
int render(const std::vector<std::string>& arguments)
{
    std::string command = std::string("'") + GW_RENDER + "'";
    for (const std::string& a : arguments)
        command += " '" + a + "'";
    command += " 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The left channel of a 32-bit float stereo WAV file as gwRender writes it;
// empty when the file is not one.
std::vector<float> leftChannel(const std::string& path, int& rate)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> left;
    const auto u16 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8; };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0
        || u16(20) != 3 || u16(22) != 2 || bytes.compare(36, 4, "data") != 0)
        return left;
    rate = static_cast<int>(u32(24));
    const size_t frames = std::min<size_t>(u32(40), bytes.size() - 44) / 8;
    left.resize(frames);
    for (size_t f = 0; f < frames; ++f)
        std::memcpy(&left[f], bytes.data() + 44 + f * 8, 4);
    return left;
}

double cents(double pitch, double expected)
{
    return 1200.0 * std::log2(pitch / expected);
}

void writeMidi(const std::string& path, int key)
{
    const std::vector<uint8_t> midi = oneNoteMidiFile(key);
    writeFileBytes(path, std::string(midi.begin(), midi.end()));
}

} // namespace

TEST(RenderMain, AGeneralMidiPresetRendersItsNoteIntoAWavFile)
{
    if (!std::ifstream(kTimGm).good())
        GTEST_SKIP() << "timgm6mb-soundfont is not installed";
    TempDir dir;
    writeMidi(dir.file("a4.mid"), 69);
    // Program 80, the square lead: a steady pitch.
    ASSERT_EQ(render({"--program", "80", kTimGm, dir.file("a4.mid"), dir.file("out.wav")}), 0);
    int rate = 0;
    const std::vector<float> left = leftChannel(dir.file("out.wav"), rate);
    EXPECT_EQ(rate, kRate);
    // One second of note and two of tail.
    ASSERT_GE(left.size(), static_cast<size_t>(3 * kRate - 512));
    EXPECT_GT(sig::peakAbs(left.data() + kRate / 4, kRate / 2), 0.01);
    EXPECT_NEAR(cents(sig::pitchNear(left, kRate / 5, 8192, 440.0, kRate), 440.0), 0.0, 10.0);
    EXPECT_LT(sig::peakAbs(left.data() + left.size() - 4096, 4096), 1e-3) << "the note ended";
}

TEST(RenderMain, AnAkaiProgramIsNamedByItsLocation)
{
    TempDir dir;
    AkaiTestSample tone;
    tone.name = "TONE";
    for (int i = 0; i < kRate / 2; ++i)
        tone.frames.push_back(static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 441.0 * i / kRate))));
    tone.loops = {{static_cast<uint32_t>(kRate / 2), 11025, 9999}};
    AkaiTestKeygroup keygroup;
    keygroup.zones[0].sample = "TONE";
    AkaiTestProgram program;
    program.name = "TONE PROG";
    program.keygroups = {keygroup};
    writeAkaiImage({AkaiTestPartition{{AkaiTestVolume{"TONES", {tone}, {program}}}}}).writeTo(dir.file("disk.img"));
    createAkaiReader(dir.file("no-devices"));
    LocationPath location;
    ASSERT_TRUE(location.makeAkaiLocation(akaiAddImage(dir.file("disk.img")), 0, 0, String(), String(),
                                          String("TONE PROG")));
    destroyAkaiReader(); // the renderer finds the image from the location alone
    const std::string encoded = location.encode().c_str();
    ASSERT_EQ(encoded[0], '@');

    writeMidi(dir.file("c4.mid"), 60);
    ASSERT_EQ(render({"--location", encoded, "--tail", "0.5", dir.file("c4.mid"), dir.file("out.wav")}), 0);
    int rate = 0;
    const std::vector<float> left = leftChannel(dir.file("out.wav"), rate);
    ASSERT_GE(left.size(), static_cast<size_t>(kRate));
    EXPECT_NEAR(cents(sig::pitchNear(left, kRate / 5, 8192, 441.0, kRate), 441.0), 0.0, 5.0);

    EXPECT_EQ(render({"--location", "not a location", dir.file("c4.mid"), dir.file("x.wav")}), 2);
    EXPECT_EQ(render({"--location", encoded, "--program", "3", dir.file("c4.mid"), dir.file("x.wav")}), 2);
}
