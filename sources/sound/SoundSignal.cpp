// SPDX-License-Identifier: MIT
// The sound input as a signal source: the exports of a signal library over
// a continuous capture from the sound system.
//
// Settings (the environment, then the settings file; read once, at the
// first Initialize):
//   DSO_SOUND_SOURCE     the capture source's name (`pactl list short
//                        sources`; on Windows an endpoint's id or name);
//                        default: the sound system's default input
//   DSO_SOUND_CHANNEL    the input's channel to show: a number from 1, or a
//                        name such as front-left, front-right; default 1
//   DSO_SOUND_FULLSCALE  volts per full scale (a sample of 1.0); default 1

#include "FirstRecord.h"
#include "CaptureRing.h"
#include "SourceSettings.h"
#include "SourceVoice.h"
#include "SignalSource.h"

#ifdef _WIN32
#include "WasapiCapture.h"
using SoundCapture = WasapiCapture;
#else
#include "PulseCapture.h"
using SoundCapture = PulseCapture;
#endif

#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
// One second of history beside the longest record (250 ms) at the highest
// rate sound cards run at (192 kHz); the newest sample younger than 100 ms
// (many fragments) is never stale.
constexpr std::size_t kRingSamples = 192000 * 5 / 4;
constexpr double kStaleFloorSeconds = 0.1;

float FullScale()
{
    const double volts = SettingNumber("DSO_SOUND_FULLSCALE", 1.0);
    return volts > 0.0 ? static_cast<float>(volts) : 1.0f;
}

// Made on first use and never destroyed: the capture threads may still run
// while the process exits.
struct SoundInput
{
    CaptureRing ring{kRingSamples, kStaleFloorSeconds};
    SoundCapture capture{ring, SettingText("DSO_SOUND_SOURCE"), SettingText("DSO_SOUND_CHANNEL"), FullScale()};
};

SoundInput& Input()
{
    static SoundInput* input = (NameSource("sound source", "sound input", "Sound"), new SoundInput);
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
    return g_waiting.Pass(Input().ring.NextRecord(request->GetTimeBase(), request->GetThreshold()));
}
