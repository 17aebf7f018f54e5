#pragma once

// The rate the stand-in voice render times its kill fades at.
extern float standInSampleRate;
