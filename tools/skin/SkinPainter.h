#pragma once

#include "SkinFiles.h"

#include <vector>

namespace skin {

// Every picture of the skin but the glyph strips, drawn with cairo.
std::vector<PictureFile> paintPictures();

} // namespace skin
