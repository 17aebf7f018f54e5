// Builds the program's skin: the pictures, the bitmap fonts and the maps that
// list them, written as resources/<TYPE>/<id>.<ext> files under an output
// folder for embedding.
//
//     gwSkinBuilder <output folder> <font folder> <expected file>...
//
// The expected files are what the build embeds; the builder fails when it
// writes a different set, so the two lists cannot drift apart.

#include "FontBaker.h"
#include "Palette.h"
#include "SkinFiles.h"
#include "SkinPainter.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

namespace {

using namespace skin;
using namespace skin::palette;

constexpr uint32_t kFirstGlyphStrip = 101; // font n draws from picture 100 + n
constexpr uint32_t kMainIcon = 127;        // the main window's icon (ICON resource)
constexpr int kMainIconSide = 48;

// The maps of the skinned windows: the main window, the audio and MIDI
// set-up window, the About dialog and the network sync set-up. Each lists
// every picture and has its own font numbers, which share the main window's
// strips.
struct WindowMaps {
    uint32_t mapId;
    std::vector<std::pair<uint32_t, uint32_t>> fonts; // own font id, main window font it looks like
};

const WindowMaps kWindows[] = {
    {1, {}}, // the fonts below
    {1000, {{1001, 1}, {1002, 2}}},
    {10000, {{10002, 1}}},
    {1100, {{1101, 1}, {1103, 3}, {1105, 5}}}, // the network sync set-up
};

struct FontStyleEntry {
    uint32_t id;
    const char* file;
    int pixelSize;
    uint32_t colour;
    const char* use;
};

// The type scale; resources/README.md lists it for form authors.
const FontStyleEntry kFonts[] = {
    {1, "DejaVuSans.ttf", kTextRegular, kText, "regular text"},
    {2, "DejaVuSans.ttf", kTextSmall, kText, "small text"},
    {3, "DejaVuSans.ttf", kTextRegular, kTextDim, "captions"},
    {4, "DejaVuSans.ttf", kTextSmall, kTextDim, "small captions, units"},
    {5, "DejaVuSans-Bold.ttf", kTextRegular, kText, "headings, button labels"},
    {6, "DejaVuSans.ttf", kTextRegular, kAccent, "values"},
    {7, "DejaVuSans.ttf", kTextSmall, kAccent, "small values"},
    {8, "DejaVuSans.ttf", kTextRegular, kTextDark, "text on the accent colour"},
    {9, "DejaVuSansMono.ttf", kTextRegular, kText, "numeric fields"},
    {10, "DejaVuSans-Bold.ttf", kTextTitle, kText, "titles"},
    {11, "DejaVuSansMono.ttf", kTextSmall, kAccent, "small numbers in tight places"},
    {12, "DejaVuSansMono.ttf", kTextTiny, kAccent, "tiny numbers (the source form's status strip)"},
    {13, "DejaVuSans.ttf", kTextTiny, kTextDark, "the sample editor's ruler labels"},
    {14, "DejaVuSans-Bold.ttf", kTextTiny, kTextDark, "the sample editor's flag letters and notes"},
};

bool hasSeeThroughPixels(const Image& image)
{
    return std::any_of(image.pixels.begin(), image.pixels.end(), [](uint32_t p) { return p >> 24 != 0xff; });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output folder> <font folder> <expected file>...\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const std::string fontFolder = argv[2];
    std::set<std::string> expected(argv + 3, argv + argc);
    std::set<std::string> written;
    auto write = [&](const std::string& relative, const std::vector<uint8_t>& bytes) {
        written.insert(relative);
        return writeFile(out + "/" + relative, bytes);
    };

    std::vector<PictureFile> pictures;
    std::string paintError;
    if (!paintPictures(fontFolder + "/DejaVuSans-Bold.ttf", pictures, paintError)) {
        std::fprintf(stderr, "%s\n", paintError.c_str());
        return 1;
    }
    std::vector<FontFile> fonts;
    for (const FontStyleEntry& entry : kFonts) {
        Image strip;
        std::string error;
        if (!bakeGlyphStrip({fontFolder + "/" + entry.file, entry.pixelSize, entry.colour}, strip, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const uint32_t stripId = kFirstGlyphStrip + entry.id - 1;
        pictures.push_back({stripId, std::string("glyphs of font ") + std::to_string(entry.id), std::move(strip), {}});
        // Dark text is for the bright accent: selected, it sits on the accent
        // itself; light text on the dimmed accent.
        const bool dark = entry.colour == kTextDark;
        const uint32_t highlight = dark ? kAccent : kAccentDim;
        const uint32_t caret = dark ? kTextDark : kAccent;
        fonts.push_back({entry.id, stripId, 0xff000000u | highlight, 0xff000000u | caret});
    }

    bool ok = true;
    for (PictureFile& p : pictures) {
        p.use.transparent = hasSeeThroughPixels(p.image);
        ok = write("PICTURE/" + std::to_string(p.id) + ".tga", tgaBytesCompact(p.image)) && ok;
    }
    for (const FontFile& f : fonts)
        ok = write("FNT/" + std::to_string(f.id) + ".fnt", fntBytes(f)) && ok;
    ok = write("ICON/" + std::to_string(kMainIcon) + ".tga", tgaBytesCompact(paintIcon(kMainIconSide))) && ok;
    for (const WindowMaps& window : kWindows) {
        std::vector<FontFile> windowFonts;
        if (window.fonts.empty())
            windowFonts = fonts;
        for (const auto& [id, like] : window.fonts) {
            FontFile f = fonts[like - 1];
            f.id = id;
            ok = write("FNT/" + std::to_string(id) + ".fnt", fntBytes(f)) && ok;
            windowFonts.push_back(f);
        }
        const std::string map = std::to_string(window.mapId);
        ok = write("PM/" + map + ".pm", pictureMapBytes(pictures)) && ok;
        ok = write("FM/" + map + ".fm", fontMapBytes(windowFonts)) && ok;
    }
    if (!ok)
        return 1;

    if (written != expected) {
        for (const std::string& f : written)
            if (!expected.count(f))
                std::fprintf(stderr, "written but not embedded: %s\n", f.c_str());
        for (const std::string& f : expected)
            if (!written.count(f))
                std::fprintf(stderr, "embedded but not written: %s\n", f.c_str());
        return 1;
    }
    return 0;
}
