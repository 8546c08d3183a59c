// SPDX-License-Identifier: MIT
// One sweep's drawing step for sets of any size, the picture hand-over and
// a repaint's copy.
#include "Graticule.h"
#include "PanelImage.h"
#include "PixelBuffer.h"
#include "SignalSource.h"
#include "TraceRenderer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>
#include <cstdint>

namespace
{
// Five periods of a 40 mV sine over the set, looked up in a table rather
// than stored, so that ten million samples cost no memory and the figures
// show the drawing, not the sine function.
class SineSet final : public ISignalSamples
{
public:
    explicit SineSet(int count)
        : m_count(count), m_step((static_cast<std::uint64_t>(5 * kTable) << 32) / static_cast<std::uint64_t>(count))
    {
        for (int i = 0; i < kTable; ++i)
            m_table[i] = 0.04 * std::sin(6.283185307179586 * i / kTable);
    }
    int GetCount() override { return m_count; }
    double GetSample(int index) override
    {
        return m_table[(static_cast<std::uint64_t>(index) * m_step >> 32) & (kTable - 1)];
    }
    void Release() override {}

private:
    static constexpr int kTable = 4096;
    int m_count;
    std::uint64_t m_step; // table entries per sample, in 1/2^32
    double m_table[kTable];
};

void DrawingStep(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    PixelBuffer grid(400, 200), screen(400, 200);
    DrawGraticuleInto(grid, 50);
    std::atomic<int> zeroLevel{100};
    SineSet set(count);
    for (auto _ : state) {
        DrawSweep(screen, grid, set, count, 0.05, zeroLevel);
        benchmark::DoNotOptimize(screen);
    }
}
BENCHMARK(DrawingStep)->Arg(3)->Arg(400)->Arg(1000)->Arg(100000)->Arg(10000000);

void RestoreGraticule(benchmark::State& state)
{
    PixelBuffer grid(400, 200), screen(400, 200);
    DrawGraticuleInto(grid, 50);
    for (auto _ : state) {
        screen.CopyFrom(grid);
        benchmark::DoNotOptimize(screen);
    }
}
BENCHMARK(RestoreGraticule);

// A sweep hands its picture over under the screen buffer's lock: a swap.
void HandOverPicture(benchmark::State& state)
{
    PixelBuffer shown(400, 200), composed(400, 200);
    std::mutex screenLock;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(screenLock);
        shown.Swap(composed);
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(HandOverPicture);

// What a repaint does with a new picture: turn the screen buffer into the
// toolkit's image (the copy onto the window is the X server's).
void RepaintCopy(benchmark::State& state)
{
    PixelBuffer screen(400, 200);
    DrawGraticuleInto(screen, 50);
    screen.DrawLine(0, 50, 399, 150);
    PanelImage image(400, 200);
    for (auto _ : state) {
        image.Update(screen);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(RepaintCopy);
} // namespace

BENCHMARK_MAIN();
