// SPDX-License-Identifier: GPL-3.0-or-later
// A libsigrok device as a signal source: any oscilloscope libsigrok drives
// (streaming USB devices, and benchtop instruments that trigger and deliver
// frames by themselves), or its demo device without hardware.
//
// Settings (the environment, then the settings file; read once, at the
// first Initialize): DSO_SIGROK_DRIVER
// (default demo), DSO_SIGROK_CONN, DSO_SIGROK_CHANNEL, DSO_SIGROK_PATTERN
// and DSO_SIGROK_AMPLITUDE for the demo device. See docs/sigrok.md.

#include "FirstRecord.h"
#include "CaptureRing.h"
#include "SigrokCapture.h"
#include "SourceVoice.h"
#include "SignalSource.h"

#include <atomic>

namespace
{
// Two seconds of samples at the rate for the shortest time base (400 kS/s)
// hold one second and the longest record at any rate. Devices send in
// bursts (the demo about every 100 ms): younger data is never stale.
constexpr std::size_t kRingSamples = 800000;
constexpr double kStaleFloorSeconds = 0.5;

// Made on first use and never destroyed: the acquisition thread and sweeps
// may still run while the process exits.
struct SigrokInput
{
    CaptureRing ring{kRingSamples, kStaleFloorSeconds};
    SigrokCapture capture{ring, SigrokSettings::FromEnvironment()};
};

std::atomic<SigrokInput*> g_made{nullptr}; // for the stop at exit

SigrokInput& Input()
{
    static SigrokInput* input = g_made = (NameSource("sigrok source", "sigrok device", "Sigrok"), new SigrokInput);
    return *input;
}

// At exit the session is stopped and the device let go (a USB scope must not
// be left streaming); the exit waits for that no longer than a moment.
struct StopAtExit
{
    ~StopAtExit()
    {
        if (SigrokInput* input = g_made)
            input->capture.Stop(500);
    }
} stopAtExit;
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
