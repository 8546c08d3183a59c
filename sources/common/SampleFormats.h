// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Sample formats a sound card's shared-mode capture hands over (Windows'
// WAVEFORMATEX), read into floats of full scale 1.0.
enum class SampleEncoding
{
    Float32,
    Int16,
    Int24Packed, // three bytes a sample
    Int32,       // also 24 (or 20) valid bits left-aligned in 32
};

// The encoding of a format: `isFloat` for IEEE float data, else integer
// PCM; `containerBits` a sample's size, `validBits` the bits that count (0:
// all). False for a format not read here.
bool EncodingOf(bool isFloat, unsigned containerBits, unsigned validBits, SampleEncoding& encoding);

std::size_t BytesPerSample(SampleEncoding encoding);

// Sample `channel` of each of `frames` interleaved frames of `channels`
// samples (little-endian), as floats; `out` is replaced.
void DecodeChannel(const unsigned char* data, std::size_t frames, std::size_t channels, std::size_t channel,
                   SampleEncoding encoding, std::vector<float>& out);

// The channels' names from a speaker mask (WAVEFORMATEXTENSIBLE's
// dwChannelMask, in its bit order), as the Linux sound system names them so
// that one channel choice reads the same everywhere: "mono" for a single
// channel without position, "front-left", "front-right", ..., "aux0" for
// channels beyond the mask.
std::vector<std::string> SpeakerNames(std::uint32_t channelMask, unsigned channels);
