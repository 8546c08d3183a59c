// The sound input as a signal source: the exports of a signal library over
// a continuous capture from the sound system.
//
// Environment (read once, at the first Initialize):
//   DSO_SOUND_SOURCE     the capture source's name (`pactl list short
//                        sources`); default: the sound system's default input
//   DSO_SOUND_FULLSCALE  volts per full scale (a sample of 1.0); default 1

#include "CaptureRing.h"
#include "EnvNumber.h"
#include "PulseCapture.h"
#include "SignalSource.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
// One second of history beside the longest record (250 ms); the newest
// sample younger than 100 ms (many fragments) is never stale.
constexpr std::size_t kRingSamples = PulseCapture::kSoundRate * 2;
constexpr double kStaleFloorSeconds = 0.1;

float FullScale()
{
    const double volts = EnvNumber("DSO_SOUND_FULLSCALE", 1.0);
    return volts > 0.0 ? static_cast<float>(volts) : 1.0f;
}

std::string SourceName()
{
    const char* name = std::getenv("DSO_SOUND_SOURCE");
    return name ? name : "";
}

// Made on first use and never destroyed: the capture threads may still run
// while the process exits.
struct SoundInput
{
    CaptureRing ring{kRingSamples, kStaleFloorSeconds};
    PulseCapture capture{ring, SourceName(), FullScale()};
};

SoundInput& Input()
{
    static SoundInput* input = new SoundInput;
    return *input;
}
} // namespace

extern "C" DSO_API void DSO_CALL Initialize()
{
    Input().capture.Start();
}

extern "C" DSO_API ISignalSamples* DSO_CALL GetSignalSamples(IDataRequest* request)
{
    if (!request)
        return nullptr;
    return Input().ring.NextRecord(request->GetTimeBase(), request->GetThreshold());
}
