#pragma once

#include "SkinFiles.h"

#include <vector>

namespace skin {

// Every picture of the skin but the glyph strips, drawn with cairo.
std::vector<PictureFile> paintPictures();

// The program's window icon, side x side pixels: a knob whose accent arc
// turns into a whirl, on a rounded panel.
Image paintIcon(int side);

} // namespace skin
