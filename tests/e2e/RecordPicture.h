// SPDX-License-Identifier: MIT
#pragma once

#include "Graticule.h"
#include "PixelBuffer.h"
#include "SignalSource.h"
#include "TraceRenderer.h"

#include <atomic>
#include <vector>

// The panel as the program draws one record at the default settings (50 mV
// a division, the zero line in the middle), or at `verticalSize` volts and
// the zero line on `zeroRow`: what a screen showing it must hold, pixel for
// pixel.
inline PixelBuffer PictureOfRecord(const std::vector<float>& record, double verticalSize = 0.05, int zeroRow = 100)
{
    class Samples final : public ISignalSamples
    {
    public:
        explicit Samples(const std::vector<float>& values) : m_values(values) {}
        int GetCount() override { return static_cast<int>(m_values.size()); }
        double GetSample(int index) override { return m_values[static_cast<std::size_t>(index)]; }
        void Release() override {}

    private:
        const std::vector<float>& m_values;
    };
    PixelBuffer grid(kPanelWidth, kPanelHeight);
    DrawGraticuleInto(grid, 50);
    Samples samples(record);
    std::atomic<int> zeroLevel{zeroRow};
    PixelBuffer screen(kPanelWidth, kPanelHeight);
    DrawSweep(screen, grid, samples, samples.GetCount(), verticalSize, zeroLevel);
    return screen;
}
