// SPDX-License-Identifier: MIT
#include "SampleFormats.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Little-endian bytes of `frames` interleaved frames.
std::vector<unsigned char> Bytes(std::initializer_list<std::uint32_t> samples, std::size_t size)
{
    std::vector<unsigned char> bytes;
    // The lowest byte goes first and bits above the given size are dropped: 0x8000 with size 2
    // becomes 00 80.
    for (std::uint32_t s : samples)
        for (std::size_t b = 0; b < size; ++b)
            bytes.push_back(static_cast<unsigned char>(s >> (8 * b)));
    return bytes;
}

std::uint32_t FloatBits(float f)
{
    std::uint32_t bits;
    // Copying the bytes keeps the bit pattern; a cast would convert the value instead.
    std::memcpy(&bits, &f, 4);
    return bits;
}
} // namespace

TEST(SampleFormats, EachEncodingReadsExactlyAndPicksItsChannel)
{
    struct Case
    {
        const char* name;
        bool isFloat;
        unsigned container, valid;
        std::vector<unsigned char> stereo; // left, right, left, right
        std::vector<float> right;
    };
    // Integers are scaled by their full range: in 16 bits 0x8000 is -32768 / 32768 = -1 and 0x4000
    // is 16384 / 32768 = 0.5. Left and right samples differ, so reading the wrong channel shows.
    const Case cases[] = {
        {"float32", true, 32, 32, Bytes({FloatBits(0.25f), FloatBits(-0.5f), FloatBits(1.0f), FloatBits(0.03125f)}, 4),
         {-0.5f, 0.03125f}},
        {"16-bit", false, 16, 16, Bytes({0x0001, 0x8000, 0x7FFF, 0x4000}, 2), {-1.0f, 0.5f}},
        {"24 in 32", false, 32, 24, Bytes({0x00000100, 0xFFC00000, 0x7FFFFF00, 0x00400000}, 4),
         {-1.0f / 512, 1.0f / 512}},
        {"packed 24", false, 24, 24, Bytes({0x000001, 0x800000, 0x7FFFFF, 0x100000}, 3), {-1.0f, 0.125f}},
        {"32-bit", false, 32, 0, Bytes({0, 0xC0000000, 0, 0x20000000}, 4), {-0.5f, 0.25f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleEncoding encoding;
        ASSERT_TRUE(EncodingOf(c.isFloat, c.container, c.valid, encoding));
        // Three old values go in and two must come out, so decoding has to replace both the
        // content and the size of the vector.
        std::vector<float> out{9.0f, 9.0f, 9.0f};
        // Two frames of two channels; the channel wanted is counted from 0, so 1 is the right one.
        DecodeChannel(c.stereo.data(), 2, 2, 1, encoding, out);
        EXPECT_EQ(out, c.right);
    }
    // 24 valid bits left-aligned: the smallest step is 2^-23.
    std::vector<float> out;
    // The temporary from Bytes lives until the end of this statement, so the pointer into it stays
    // valid during the call.
    DecodeChannel(Bytes({0x00000100}, 4).data(), 1, 1, 0, SampleEncoding::Int32, out);
    EXPECT_EQ(out[0], 1.0f / 8388608);
}

TEST(SampleFormats, FormatsNotReadAreRefused)
{
    SampleEncoding encoding;
    EXPECT_FALSE(EncodingOf(true, 64, 64, encoding)); // double
    EXPECT_FALSE(EncodingOf(true, 16, 16, encoding));
    EXPECT_FALSE(EncodingOf(false, 8, 8, encoding));
    // More valid bits than the container holds.
    EXPECT_FALSE(EncodingOf(false, 16, 24, encoding));
}

TEST(SampleFormats, SpeakerMasksNameChannelsAsTheLinuxSoundSystemDoes)
{
    using Names = std::vector<std::string>;
    // A single channel is "mono" whether the mask names a speaker or is 0.
    EXPECT_EQ(SpeakerNames(0x4, 1), Names{"mono"});
    EXPECT_EQ(SpeakerNames(0, 1), Names{"mono"});
    EXPECT_EQ(SpeakerNames(0x3, 2), (Names{"front-left", "front-right"}));
    EXPECT_EQ(SpeakerNames(0x3F, 6), (Names{"front-left", "front-right", "front-center", "lfe", "rear-left", "rear-right"}));
    // Names follow the set bits from the lowest up: 0x603 has bits 0, 1, 9 and 10, and the last
    // two are the side speakers.
    EXPECT_EQ(SpeakerNames(0x603, 4), (Names{"front-left", "front-right", "side-left", "side-right"}));
    EXPECT_EQ(SpeakerNames(0, 2), (Names{"aux0", "aux1"}));
    // The mask names two of three channels; the one left over becomes "aux" with a number that
    // starts again from 0.
    EXPECT_EQ(SpeakerNames(0x3, 3), (Names{"front-left", "front-right", "aux0"}));
}
