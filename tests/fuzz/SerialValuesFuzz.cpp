// SPDX-License-Identifier: MIT
// The serial readers take any bytes a port hands over: a libFuzzer target.
// The first two bytes choose the reader (text by column or label; each
// binary encoding, channel count and sync bytes), the rest arrive in
// chunks of varying size, or, as from a board over UDP, as datagrams, after
// each of which a part of a line or a frame is dropped. Every value must be
// finite, and what a reader keeps between chunks must stay bounded.
#include "SerialValues.h"

#include <cmath>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t mode = data[0];
    const std::uint8_t shape = data[1];
    data += 2;
    size -= 2;
    std::vector<double> values;
    const std::size_t chunk = 1 + shape % 97;
    const bool datagrams = (shape & 0x80) != 0;
    if (mode % 7 == 0 || mode % 7 == 1) {
        TextLineReader reader(mode % 7 == 0 ? ValueChoice::Parse(std::to_string(1 + shape % 5))
                                            : ValueChoice::Parse("b"));
        for (std::size_t at = 0; at < size; at += chunk) {
            reader.Feed(reinterpret_cast<const char*>(data + at), std::min(chunk, size - at), values);
            if (datagrams)
                reader.Break();
            if (at % 1024 == 0)
                reader.TakeCounts();
        }
        reader.Restart();
    } else {
        const SampleEncoding encodings[] = {SampleEncoding::U8, SampleEncoding::I16LE, SampleEncoding::U16LE,
                                            SampleEncoding::I32LE, SampleEncoding::F32LE};
        const SampleEncoding encoding = encodings[mode % 5];
        const std::size_t channels = 1 + (mode >> 3) % 4;
        std::vector<std::uint8_t> sync;
        for (int i = 0; i < (mode >> 5) % 4; ++i)
            sync.push_back(static_cast<std::uint8_t>(0xa5 ^ (i * 0xff)));
        BinaryFrameReader reader(encoding, channels, shape % channels, sync);
        for (std::size_t at = 0; at < size; at += chunk) {
            reader.Feed(data + at, std::min(chunk, size - at), values);
            if (datagrams)
                reader.EndDatagram(values);
        }
        reader.TakeSkippedBytes();
    }
    for (double value : values)
        if (!std::isfinite(value))
            std::abort();
    return 0;
}
