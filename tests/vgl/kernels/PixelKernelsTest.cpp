// The vector forms of the pixel kernels give the plain form's pixels bit
// for bit, run by run and through whole picture operations, and the set
// pictures draw with follows the SIMD level. Run again in an optimised
// build (label "kernels").
#include "vgl/PixelKernels.h"

#include "vgl/Picture.h"
#include "vgl/VglTestSupport.h"

#include "platform/Simd.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace pixels = vgl::pixels;
using vgltest::randomPixel;
using vgltest::ruleOne;
using vgltest::ruleTwo;

namespace {

std::vector<const pixels::Kernels*> allKernels()
{
    std::vector<const pixels::Kernels*> all{&pixels::plainKernels()};
    for (const pixels::Kernels* k : {pixels::sse2Kernels(), pixels::avx2Kernels()})
        if (k)
            all.push_back(k);
    return all;
}

} // namespace

TEST(PixelKernels, EveryFormFollowsThePlainRulesForEveryRunLengthAndAlignment)
{
    std::mt19937 random(3);
    for (const pixels::Kernels* kernels : allKernels()) {
        for (size_t length : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
            // Runs start anywhere in a row, not only on a vector boundary.
            for (size_t offset : {0u, 1u, 3u}) {
                for (int round = 0; round < 20; ++round) {
                    std::vector<uint32_t> dst(length + offset), src(length + offset);
                    for (auto& p : dst)
                        p = randomPixel(random);
                    for (auto& p : src)
                        p = randomPixel(random);
                    const uint32_t colour = randomPixel(random);

                    std::vector<uint32_t> filled = dst;
                    kernels->fill(filled.data() + offset, length, colour);
                    std::vector<uint32_t> blended = dst;
                    kernels->blend(blended.data() + offset, src.data() + offset, length);
                    for (size_t i = 0; i < offset; ++i) {
                        ASSERT_EQ(filled[i], dst[i]) << kernels->name << " wrote before the run";
                        ASSERT_EQ(blended[i], dst[i]) << kernels->name << " wrote before the run";
                    }
                    for (size_t i = offset; i < offset + length; ++i) {
                        ASSERT_EQ(filled[i], ruleOne(dst[i], colour)) << kernels->name << " fill at " << i;
                        ASSERT_EQ(blended[i], ruleTwo(dst[i], src[i])) << kernels->name << " blend at " << i;
                    }
                }
            }
        }
    }
}

// Random fills, copies, frames, nine-part tiles and lines over a picture
// with each set: every set leaves the plain set's pixels.
TEST(PixelKernels, WholePictureOperationsGiveThePlainPixels)
{
    constexpr int kW = 97, kH = 61;
    auto paint = [&](const pixels::Kernels& kernels) {
        std::mt19937 random(17);
        auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
        vgl::Picture target;
        target.resize(kW, kH, true);
        target.setKernels(kernels);
        for (int i = 0; i < kW * kH; ++i)
            target.pixels()[i] = randomPixel(random) | 0xff000000u;
        vgl::Picture tile;
        tile.resize(23, 3 * 19, true);
        for (int i = 0; i < 23 * 3 * 19; ++i)
            tile.pixels()[i] = randomPixel(random);
        tile.setTransparent(true);
        tile.setFrameCount(3);
        tile.setTopBottomBorders(true);
        tile.setLeftRightBorders(true);
        tile.setBorderTop(5);
        tile.setBorderBottom(4);
        tile.setBorderLeft(6);
        tile.setBorderRight(3);
        for (int round = 0; round < 200; ++round) {
            const int x = rnd(-10, kW), y = rnd(-10, kH), w = rnd(0, 60), h = rnd(0, 40);
            switch (rnd(0, 4)) {
            case 0: target.fillArea(x, y, w, h, randomPixel(random)); break;
            case 1: target.copyArea(x, y, w, h, tile, rnd(-3, 20), rnd(-3, 40)); break;
            case 2: target.drawFrame(x, y, tile, uint32_t(rnd(0, 2))); break;
            case 3: target.drawNinePart({x, y, x + w, y + h}, tile, uint32_t(rnd(0, 2))); break;
            default: target.drawLine(x, y, rnd(-10, kW + 10), rnd(-10, kH + 10), randomPixel(random)); break;
            }
        }
        return std::vector<uint32_t>(target.pixels(), target.pixels() + kW * kH);
    };
    const std::vector<uint32_t> plain = paint(pixels::plainKernels());
    for (const pixels::Kernels* kernels : allKernels())
        EXPECT_EQ(paint(*kernels), plain) << kernels->name;
}

TEST(PixelKernels, TheSetFollowsTheSimdLevel)
{
    using platform::SimdLevel;
    EXPECT_EQ(&pixels::kernelsForLevel(SimdLevel::Plain), &pixels::plainKernels());
    if (pixels::sse2Kernels()) {
        EXPECT_EQ(&pixels::kernelsForLevel(SimdLevel::Sse2), pixels::sse2Kernels());
    }
    // The widest set the processor runs at its own level.
    const pixels::Kernels* widest = pixels::avx2Kernels() ? pixels::avx2Kernels()
                                    : pixels::sse2Kernels() ? pixels::sse2Kernels()
                                                            : &pixels::plainKernels();
    EXPECT_EQ(&pixels::kernelsForLevel(SimdLevel::Avx2), widest);
    // Pictures draw with the set of the level in force (GW_SIMD lowers it).
    EXPECT_EQ(&pixels::activeKernels(), &pixels::kernelsForLevel(platform::simdLevel()));
    vgl::Picture picture;
    EXPECT_EQ(&picture.kernels(), &pixels::activeKernels());
}
