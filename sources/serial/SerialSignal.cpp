// SPDX-License-Identifier: MIT
// A board on a serial port as a signal source: an Arduino, ESP32, Pico or
// any microcontroller that prints its readings as text lines (the common
// serial-plotter convention) or sends them as binary frames.
//
// Settings (the environment, then the settings file; read once, at the
// first Initialize): DSO_SERIAL_PORT, DSO_SERIAL_BAUD, DSO_SERIAL_FORMAT,
// DSO_SERIAL_CHANNELS, DSO_SERIAL_SYNC, DSO_SERIAL_CHANNEL,
// DSO_SERIAL_SCALE, DSO_SERIAL_OFFSET, DSO_SERIAL_RATE. See
// docs/serial.md.

#include "FirstRecord.h"
#include "CaptureRing.h"
#include "SerialCapture.h"
#include "SignalSource.h"
#include "SourceSettings.h"
#include "SourceVoice.h"

namespace
{
// Two million samples: the longest record (250 ms) at 8 MS/s, or a second
// of the fastest binary streams a native USB port carries.
constexpr std::size_t kRingSamples = std::size_t(1) << 21;
// USB delivers in bursts (an FTDI adapter holds bytes up to 16 ms): younger
// data is never stale.
constexpr double kStaleFloorSeconds = 0.25;

SerialCapture* MakeCapture(CaptureRing& ring)
{
    SerialConfig config;
    std::string problem;
    ReadSerialConfig([](const char* name) { return SettingText(name); }, config, problem);
    return new SerialCapture(ring, config, problem);
}

// Made on first use and never destroyed: the reading thread goes on while
// the process exits.
struct SerialInput
{
    CaptureRing ring{kRingSamples, kStaleFloorSeconds};
    SerialCapture& capture = *MakeCapture(ring);
};

SerialInput& Input()
{
    static SerialInput* input = (NameSource("serial source", "serial port", "Serial"), new SerialInput);
    return *input;
}
FirstRecordWait g_waiting; // the graticule until the first record
} // namespace

extern "C" DSO_API void DSO_CALL Initialize()
{
    Input().capture.Start();
}

extern "C" DSO_API ISignalSamples* DSO_CALL GetSignalSamples(IDataRequest* request)
{
    if (!request)
        return nullptr;
    return g_waiting.Pass(Input().capture.NextRecord(request->GetTimeBase(), request->GetThreshold()));
}
