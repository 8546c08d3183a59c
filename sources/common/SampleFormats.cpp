// SPDX-License-Identifier: MIT
#include "SampleFormats.h"

#include <cstring>

// `encoding` is written only when the result is true; on false it keeps what the caller had in it.
bool EncodingOf(bool isFloat, unsigned containerBits, unsigned validBits, SampleEncoding& encoding)
{
    if (validBits == 0)
        validBits = containerBits;
    if (validBits > containerBits)
        return false;
    if (isFloat) {
        if (containerBits != 32 || validBits != 32)
            return false;
        encoding = SampleEncoding::Float32;
    } else if (containerBits == 16) {
        encoding = SampleEncoding::Int16;
    } else if (containerBits == 24) {
        encoding = SampleEncoding::Int24Packed;
    } else if (containerBits == 32) {
        // The valid bits need no record of their own: being left-aligned, 24 of them at full scale
        // read as 0x7FFFFF00, which is still just under 1.0 after the division by 2^31.
        encoding = SampleEncoding::Int32;
    } else {
        return false;
    }
    return true;
}

std::size_t BytesPerSample(SampleEncoding encoding)
{
    switch (encoding) {
    case SampleEncoding::Int16: return 2;
    case SampleEncoding::Int24Packed: return 3;
    case SampleEncoding::Float32:
    case SampleEncoding::Int32: return 4;
    }
    return 4;
}

// Nothing is checked here: `data` must hold `frames` * `channels` whole samples, and `channel`
// must be below `channels`.
void DecodeChannel(const unsigned char* data, std::size_t frames, std::size_t channels, std::size_t channel,
                   SampleEncoding encoding, std::vector<float>& out)
{
    const std::size_t size = BytesPerSample(encoding);
    const std::size_t stride = size * channels;
    out.resize(frames);
    // For channel 1 of packed 24-bit stereo, the first sample is at byte 3 and each next one 6
    // bytes on.
    const unsigned char* p = data + channel * size;
    for (std::size_t i = 0; i < frames; ++i, p += stride) {
        switch (encoding) {
        // Copied bytewise because a packet's address need not be aligned for a float; the value is
        // passed on without scaling or clipping.
        case SampleEncoding::Float32: std::memcpy(&out[i], p, 4); break;
        case SampleEncoding::Int16:
            // The cast to 16 bits brings the sign back: bytes 00 80 make 32768, which becomes
            // -32768 and so -1.0.
            out[i] = static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
            break;
        case SampleEncoding::Int24Packed: {
            // The three bytes into the top of 32 bits keep the sign.
            const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                       static_cast<std::uint32_t>(p[2]) << 24;
            // Bytes 00 00 C0 make 0xC0000000, which is negative as a signed number and gives -0.5.
            out[i] = static_cast<float>(static_cast<std::int32_t>(bits) / 2147483648.0);
            break;
        }
        case SampleEncoding::Int32: {
            const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                       static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            // A float keeps 24 significant bits, so the largest value, 0x7FFFFFFF, rounds to
            // exactly 1.0.
            out[i] = static_cast<float>(static_cast<std::int32_t>(bits) / 2147483648.0);
            break;
        }
        }
    }
}

std::vector<std::string> SpeakerNames(std::uint32_t channelMask, unsigned channels)
{
    static const char* const kPositions[] = {
        "front-left",     "front-right",     "front-center",     "lfe",           "rear-left",      "rear-right",
        "front-left-of-center", "front-right-of-center", "rear-center", "side-left", "side-right", "top-center",
        "top-front-left", "top-front-center", "top-front-right", "top-rear-left", "top-rear-center",
        "top-rear-right"};
    std::vector<std::string> names;
    if (channels == 1 && (channelMask == 0 || channelMask == 0x4)) // no position, or the centre alone
        return {"mono"};
    // Names follow the mask's bits from the lowest up and stop at the channel count; set bits
    // beyond the table are ignored.
    for (unsigned bit = 0; bit < sizeof kPositions / sizeof kPositions[0] && names.size() < channels; ++bit)
        if (channelMask & (1u << bit))
            names.emplace_back(kPositions[bit]);
    // Fills the list up to one name per channel, counting from aux0 however many were named: mask
    // 0x3 with four channels gives front-left, front-right, aux0, aux1.
    for (unsigned aux = 0; names.size() < channels; ++aux)
        names.push_back("aux" + std::to_string(aux));
    return names;
}
