// SPDX-License-Identifier: MIT
#include "Waveform.h"

#include <gtest/gtest.h>

// Checks that the rising crossing of a level is a phase in [0, 1) where the wave has that level
// and lies below it just before. Levels that the swing doesn't rise through must give false. The
// square jumps past the level, so its test looks at both sides of the edge instead.
TEST(StandInWaveform, RecordsStartOnARisingCrossingOfTheLevel)
{
    for (WaveShape shape : {WaveShape::Sine, WaveShape::Triangle, WaveShape::Sawtooth}) {
        Waveform wave;
        wave.shape = shape;
        for (double level : {-0.039, -0.01, 0.0, 0.001, 0.02, 0.039}) {
            // Out of range, so a phase left unwritten fails below.
            double phase = -1.0;
            ASSERT_TRUE(wave.RisingCrossing(level, phase));
            EXPECT_GE(phase, 0.0);
            EXPECT_LT(phase, 1.0);
            EXPECT_NEAR(wave.At(phase), level, 1e-12);
            EXPECT_LT(wave.At(phase - 1e-4), level); // below just before: rising
        }
    }
}

TEST(StandInWaveform, NoCrossingOutsideTheSwing)
{
    for (WaveShape shape : {WaveShape::Sine, WaveShape::Square, WaveShape::Triangle, WaveShape::Sawtooth}) {
        Waveform wave;
        wave.shape = shape;
        double phase = 0.0;
        EXPECT_FALSE(wave.RisingCrossing(0.041, phase));
        // The bottom itself: nothing lies below it to rise from.
        EXPECT_FALSE(wave.RisingCrossing(-0.040, phase));
        EXPECT_FALSE(wave.RisingCrossing(500.0, phase));
    }
}

TEST(StandInWaveform, SquareTriggersOnItsRisingEdge)
{
    Waveform wave;
    wave.shape = WaveShape::Square;
    double phase = -1.0;
    ASSERT_TRUE(wave.RisingCrossing(0.01, phase));
    EXPECT_EQ(phase, 0.0);
    EXPECT_EQ(wave.At(0.0), 0.04);
    EXPECT_EQ(wave.At(-0.01), -0.04);
}
