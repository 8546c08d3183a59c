// SPDX-License-Identifier: MIT
#pragma once

#include "SerialValues.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// What the serial source reads and how: its DSO_SERIAL_* settings.
struct SerialConfig
{
    std::string port;          // empty: the one USB serial port present
    unsigned long baud = 115200;
    bool text = true;          // else binary frames of `encoding`
    SampleEncoding encoding = SampleEncoding::U8;
    std::size_t channels = 1;  // values per binary frame
    std::vector<std::uint8_t> sync;
    ValueChoice choice;
    double scale = 1.0;        // millivolts per unit
    double offset = 0.0;       // units taken off first
    double rate = 0.0;         // samples a second; 0: measured from the stream

    // Volts for a value as the board sends it.
    double Volts(double units) const { return (units - offset) * scale * 0.001; }

    // The same as the ring holds samples: one beyond float's range (from no
    // real board, but a line may say 1e300) is held at float's largest,
    // since converting it as it is would be undefined.
    float SampleVolts(double units) const
    {
        const double largest = std::numeric_limits<float>::max();
        return static_cast<float>(std::clamp(Volts(units), -largest, largest));
    }
};

// Reads the settings through `lookup` (a setting's text, "" when unset).
// False with one line in `problem` for a setting that cannot be used.
bool ReadSerialConfig(const std::function<std::string(const char*)>& lookup, SerialConfig& config,
                      std::string& problem);

// Counts samples to work out the rate a board sends at: over one to two
// seconds (or, for a board slower than that, over its third to fifth
// arrival), since USB delivers in bursts and a rate taken from arrival
// times would be wrong. The first quarter second after the first arrival is
// left out (what a board prints right after a reset or an opening comes in
// a rush). A pause spoils the count: the stream's owner restarts the meter
// when the stream breaks.
class RateMeter
{
public:
    // Forgets what was counted.
    void Restart() { *this = RateMeter(); }

    // `count` samples arrived at `seconds` (any steady clock). True once
    // the rate is known (from then on Rate() holds it).
    bool Add(std::size_t count, double seconds);
    double Rate() const { return m_rate; }

private:
    std::uint64_t m_arrivals = 0;
    double m_firstArrival = 0.0;
    double m_windowStart = -1.0; // the arrival that opened the counting
    double m_lastArrival = 0.0;
    std::uint64_t m_counted = 0;
    std::uint64_t m_points = 0;
    double m_sumT = 0.0, m_sumN = 0.0, m_sumTT = 0.0, m_sumTN = 0.0;
    double m_rate = 0.0;
};

// A measured rate as it is shown and used: three significant figures (a
// board timed by its own loop is never exact; a round figure is one a user
// can copy into DSO_SERIAL_RATE).
double RoundedRate(double rate);

// A figure for a message: three significant figures at most, a full stop
// whatever the locale, no exponent ("4320", "12.5", "0.4").
std::string ShownNumber(double value);
