// SPDX-License-Identifier: MIT
#pragma once

// A Hantek 6022BE as libsigrok's hantek-6xxx driver meets it over USB: an
// FX2 that comes up as its boot loader (04b4:6022), takes fx2lafw's firmware
// into its RAM through vendor request 0xA0, and, let go by CPUCS, comes back
// as 1d50:608e, which takes the rate (0xE2), each channel's range (0xE0,
// 0xE1) and start or stop (0xE3), and streams CH1 and CH2 interleaved, a
// byte each, on bulk endpoint 0x86. Toolkit- and USB-free: the emulator
// feeds it the control requests and asks it for samples.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct Waveform
{
    enum class Shape { Square, Sine, Flat } shape = Shape::Flat;
    double high = 0.0, low = 0.0; // volts: a square's levels, a sine's peaks
    double frequency = 1000.0;    // hertz
    double At(double seconds) const;
};

class Fx2Scope
{
public:
    enum class Stage { BootLoader, Firmware };

    explicit Fx2Scope(std::vector<std::uint8_t> expectedFirmware);

    Stage CurrentStage() const { return m_stage; }
    std::uint16_t VendorId() const { return m_stage == Stage::BootLoader ? 0x04b4 : 0x1d50; }
    std::uint16_t ProductId() const { return m_stage == Stage::BootLoader ? 0x6022 : 0x608e; }

    // The device's descriptors as sysfs's "descriptors" file has them: the
    // device descriptor, then its one configuration.
    std::vector<std::uint8_t> Descriptors() const;

    // A vendor or standard control request. OUT: `data` holds what came;
    // IN: `data` is filled (up to wLength). False: the device stalls it.
    // `reboot` is set when CPUCS let the CPU run a complete image.
    bool Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                 std::vector<std::uint8_t>& data, bool& reboot);

    // The firmware, once it runs.
    void Boot();
    bool Streaming() const { return m_streaming; }
    std::uint64_t Rate() const { return m_rate; }
    int Range(int channel) const { return m_range[channel]; }
    // Volts a step of the byte for a range code, and the byte for volts.
    static double VoltsPerStep(int range);
    static std::uint8_t ByteFor(double volts, int range);

    // `count` interleaved sample pairs from the stream's clock on.
    void Samples(std::uint8_t* out, std::size_t pairs);
    void SetWaveform(int channel, const Waveform& wave);

    // The requests seen, "E2 30" and the like ("E3 01 refused" for one
    // answered with a stall), for the tests to read.
    std::vector<std::string> TakeRequestLog();
    // The next request `request` (with `value` as its first byte, if one
    // is given) is answered with a stall.
    void FailNext(std::uint8_t request, int value = -1)
    {
        m_failNext = request;
        m_failValue = value;
    }

private:
    std::vector<std::uint8_t> m_expected;
    std::vector<std::uint8_t> m_ram;
    Stage m_stage = Stage::BootLoader;
    bool m_inReset = false;
    bool m_streaming = false;
    std::uint64_t m_rate = 1000000;
    int m_range[2] = {2, 2};
    std::uint64_t m_sample = 0; // the stream's clock, in sample pairs
    Waveform m_wave[2];
    std::mutex m_logLock;
    std::vector<std::string> m_log;
    int m_failNext = -1;
    int m_failValue = -1;
};
