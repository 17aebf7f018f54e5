#pragma once

// The rate the stand-in voice render times its kill fades at.
extern float standInSampleRate;
// Group module builds asked of the stand-in.
extern int standInGroupBuilds;
