#!/usr/bin/env python3
"""Processor time per voice-frame of gwRender against FluidSynth's fast render.

Both render the same held chord of 256 notes (16 or 17 keys on each of 15
channels, channel 10 left out for its drums) of one General MIDI preset of a
SoundFont bank, in 64-frame blocks, on one processor core, with voice limits
above the chord so that neither steals, and without FluidSynth's reverb and
chorus, which gwRender does not have. Each renders the chord held for a short
and for a long time; the difference of the two runs' processor time (user and
system, of the process and its threads) over the difference of their voice
frames is the cost of one voice for one frame, free of start-up and loading.
Every pair runs a few times and the least difference counts.

usage: bench/chord_against_fluidsynth.py BUILD_DIR [--bank FILE] [--program N]
       [--core N] [--rounds N] [--seconds SHORT LONG]

FluidSynth serves as a reference renderer only. The default preset, program 16
of TimGM6mb, plays one looped, filtered zone per key with a sustained
envelope, so every note keeps exactly one voice for as long as it is held.
"""

import argparse
import os
import resource
import struct
import subprocess
import sys
import tempfile

RATE = 44100
VOICES = 256
BLOCK = 64
TICKS_PER_BEAT = 480  # at the default 120 beats a minute: 960 ticks a second


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def chord_midi(program, seconds):
    """A format 0 file: program on 15 channels, 256 notes on at 0, off after seconds."""
    channels = [c for c in range(16) if c != 9]
    notes = [(channels[i % len(channels)], 36 + i // len(channels)) for i in range(VOICES)]
    events = []
    for c in channels:
        events += [(0, bytes([0xB0 | c, 0, 0])), (0, bytes([0xC0 | c, program]))]
    events += [(0, bytes([0x90 | c, key, 100])) for c, key in notes]
    off = round(seconds * 2 * TICKS_PER_BEAT)
    events += [(off, bytes([0x80 | c, key, 0])) for c, key in notes]
    track = b""
    now = 0
    for tick, message in events:
        track += variable_length(tick - now) + message
        now = tick
    track += b"\x00\xff\x2f\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_BEAT) + b"MTrk" + struct.pack(">I", len(track))
            + track)


def cpu_seconds(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(command), done.stderr))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="an optimised build folder holding tools/render/gwRender")
    parser.add_argument("--bank", default="/usr/share/sounds/sf2/TimGM6mb.sf2")
    parser.add_argument("--program", type=int, default=16)
    parser.add_argument("--core", type=int, default=0, help="the processor core both run on")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, nargs=2, default=[2.0, 12.0], metavar=("SHORT", "LONG"))
    args = parser.parse_args()

    gw_render = os.path.join(args.build, "tools", "render", "gwRender")
    if not os.access(gw_render, os.X_OK):
        sys.exit("no gwRender in " + args.build)
    pin = ["taskset", "-c", str(args.core)]
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out.wav")

        def renderers(midi):
            return {
                "gwRender": pin + [gw_render, "--program", str(args.program), "--block", str(BLOCK), "--voices",
                                   str(VOICES), "--tail", "0", args.bank, midi, out],
                "FluidSynth": pin + ["fluidsynth", "-n", "-i", "-q", "-F", out, "-r", str(RATE), "-O", "float",
                                     "-z", str(BLOCK), "-o", "synth.polyphony=%d" % (2 * VOICES),
                                     "-o", "synth.cpu-cores=1", "-o", "synth.reverb.active=0",
                                     "-o", "synth.chorus.active=0", args.bank, midi],
            }

        lengths = {}
        for name, seconds in zip(("short", "long"), args.seconds):
            path = os.path.join(folder, name + ".mid")
            with open(path, "wb") as f:
                f.write(chord_midi(args.program, seconds))
            lengths[name] = (path, seconds)
        voice_frames = VOICES * (args.seconds[1] - args.seconds[0]) * RATE
        best = {}
        for _ in range(args.rounds):
            for name in ("gwRender", "FluidSynth"):
                short = cpu_seconds(renderers(lengths["short"][0])[name])
                long = cpu_seconds(renderers(lengths["long"][0])[name])
                cost = (long - short) / voice_frames * 1e9
                best[name] = min(best.get(name, cost), cost)
    print("%d voices, %d-frame blocks, program %d of %s, core %d, least of %d rounds" %
          (VOICES, BLOCK, args.program, os.path.basename(args.bank), args.core, args.rounds))
    for name, cost in best.items():
        print("%-10s %6.2f ns of processor time per voice-frame" % (name, cost))
    print("gwRender / FluidSynth: %.2f" % (best["gwRender"] / best["FluidSynth"]))


if __name__ == "__main__":
    main()
