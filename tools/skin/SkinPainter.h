#pragma once

#include "SkinFiles.h"

#include <string>
#include <vector>

namespace skin {

// Every picture of the skin but the glyph strips, drawn with cairo; the
// logo's name is set in titleFont (a TrueType file). False with a message
// when that font cannot be read.
bool paintPictures(const std::string& titleFont, std::vector<PictureFile>& pictures, std::string& error);

// The effect area's pictures (71 and up).
void paintEffectPictures(std::vector<PictureFile>& pictures);

// The program's window icon, side x side pixels: a knob whose accent arc
// turns into a whirl, on a rounded panel.
Image paintIcon(int side);

} // namespace skin
