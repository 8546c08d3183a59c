// SPDX-License-Identifier: MIT
#include "WasapiCapture.h"

#include "BackgroundThread.h"
#include "CaptureRing.h"
#include "ChannelChoice.h"
#include "PacketGaps.h"
#include "ProgramExit.h"
#include "SampleFormats.h"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <propsys.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

constexpr auto kPoll = 5ms;             // how often the input is read
constexpr auto kRetryPause = 250ms;     // between two attempts to open it
constexpr REFERENCE_TIME kBuffer = 1000000; // the client's buffer: 100 ms in 100 ns units
constexpr auto kLongestCloseAtExit = 300ms; // an exit never waits longer for the input to close
constexpr auto kSettleAfterClose = 50ms;

WasapiCapture* g_started = nullptr; // the one capture of this process, once started

// The friendly name of an endpoint, as Windows' sound settings show it.
const PROPERTYKEY kFriendlyName = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// The sub-formats of WAVEFORMATEXTENSIBLE: a format tag in the first field
// of an otherwise fixed GUID.
bool IsSubFormat(const GUID& guid, unsigned short tag)
{
    static const unsigned char kRest[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    return guid.Data1 == tag && guid.Data2 == 0x0000 && guid.Data3 == 0x0010 &&
           std::memcmp(guid.Data4, kRest, 8) == 0;
}

// Accepts null and leaves null behind, so cleanup can run over every pointer however far the
// opening got, and a second call on the same pointer does nothing.
template <class T>
void Release(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

// The first call only measures. With a length of -1 the count includes the terminating zero, so
// "Mic" gives n = 4 and a string of 3. The second call writes all 4 bytes, the last onto the
// string's own terminator. A failed measurement gives an empty string.
std::string Utf8(const wchar_t* wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
    return text;
}

std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// A failure at any step gives an empty name, which cannot match in FindInput because an empty
// source takes the default branch there. The text is copied before PropVariantClear frees it.
std::string FriendlyName(IMMDevice* device)
{
    std::string name;
    IPropertyStore* properties = nullptr;
    if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &properties))) {
        PROPVARIANT value;
        PropVariantInit(&value);
        if (SUCCEEDED(properties->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR)
            name = Utf8(value.pwszVal);
        PropVariantClear(&value);
        properties->Release();
    }
    return name;
}

// GetId allocates the text and the caller owns it, so it is copied and then freed with COM's own
// allocator. Empty on failure.
std::string DeviceId(IMMDevice* device)
{
    std::string id;
    wchar_t* text = nullptr;
    if (SUCCEEDED(device->GetId(&text)) && text) {
        id = Utf8(text);
        CoTaskMemFree(text);
    }
    return id;
}

// How the samples of a mix format are encoded, and its channels' names;
// false for a format not read here.
bool ReadMixFormat(const WAVEFORMATEX& format, SampleEncoding& encoding, std::vector<std::string>& names)
{
    bool isFloat = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    bool known = isFloat || format.wFormatTag == WAVE_FORMAT_PCM;
    unsigned validBits = format.wBitsPerSample;
    // Only the extensible format carries a speaker mask. Without one, two channels are taken as
    // front left and front right (bits 0 and 1), and any other count gets no mask.
    std::uint32_t mask = format.nChannels == 2 ? 0x3 : 0;
    // The extensible part is 22 bytes beyond WAVEFORMATEX. The size must be checked before the
    // cast, or the fields below could be read past the end of the allocation.
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        isFloat = IsSubFormat(extensible.SubFormat, WAVE_FORMAT_IEEE_FLOAT);
        known = isFloat || IsSubFormat(extensible.SubFormat, WAVE_FORMAT_PCM);
        // The valid bits can be fewer than the container's, such as 24 in 32, so EncodingOf gets
        // both.
        validBits = extensible.Samples.wValidBitsPerSample;
        mask = extensible.dwChannelMask;
    }
    names = SpeakerNames(mask, format.nChannels);
    return known && format.nChannels > 0 && EncodingOf(isFloat, format.wBitsPerSample, validBits, encoding);
}

// The input named `source` (an id or a friendly name), or the default one.
IMMDevice* FindInput(IMMDeviceEnumerator* enumerator, const std::string& source)
{
    IMMDevice* found = nullptr;
    if (source.empty()) {
        enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &found);
        return found;
    }
    IMMDeviceCollection* inputs = nullptr;
    UINT count = 0;
    if (FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &inputs)) ||
        FAILED(inputs->GetCount(&count)))
        count = 0;
    for (UINT i = 0; i < count && !found; ++i) {
        IMMDevice* device = nullptr;
        if (FAILED(inputs->Item(i, &device)))
            continue;
        if (DeviceId(device) == source || FriendlyName(device) == source)
            found = device;
        else
            device->Release();
    }
    Release(inputs);
    return found;
}

// The inputs there are, by the names DSO_SOUND_SOURCE takes.
std::string InputsThere(IMMDeviceEnumerator* enumerator)
{
    IMMDeviceCollection* inputs = nullptr;
    UINT count = 0;
    if (FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &inputs)) ||
        FAILED(inputs->GetCount(&count)))
        count = 0;
    std::vector<std::string> names;
    for (UINT i = 0; i < count; ++i) {
        IMMDevice* device = nullptr;
        if (FAILED(inputs->Item(i, &device)))
            continue;
        names.push_back("'" + FriendlyName(device) + "'");
        device->Release();
    }
    Release(inputs);
    if (names.empty())
        return "; the system has no input at all";
    return "; the inputs there are " + ChannelList(names) + " (DSO_SOUND_SOURCE takes one of them)";
}

// The system's refusal, with its cause where it is known.
std::string Refusal(HRESULT hr)
{
    if (hr == E_ACCESSDENIED)
        return "access denied: Windows keeps the microphone from desktop programs; allow it in Settings, Privacy "
               "& security, Microphone, \"Let desktop apps access your microphone\"";
    return Hex(hr);
}
} // namespace

WasapiCapture::WasapiCapture(CaptureRing& ring, std::string source, std::string channel, float fullScale)
    : m_ring(ring), m_source(std::move(source)), m_channelChoice(std::move(channel)), m_fullScale(fullScale)
{
}

void WasapiCapture::Start()
{
    if (m_started.exchange(true))
        return;
    g_started = this;
    // The input is closed before the process ends. ExitProcess ends the
    // other threads wherever they are and then unloads the sound system;
    // under Wine, with our client still open, that crashed the process now
    // and then (SIGSEGV in winepulse's timer thread for the client, in
    // Wine's return from a system call during NtTerminateProcess). exit()
    // runs the C runtime's exit table before it, and our entry there closes
    // the input. This library is pinned, so the entry never outlives it.
    // A program whose C runtime is neither msvcrt nor the Universal CRT
    // exits with the input open, as it would without the entry.
    RunBeforeProgramsExit([] { WasapiCapture::StopBeforeExit(); });
    StartBackgroundThread([this] { Supervise(); });
}

// On the exiting thread, from exit(): asks the supervisor to close the
// input and waits until it has, for kLongestCloseAtExit at most.
int __cdecl WasapiCapture::StopBeforeExit()
{
    WasapiCapture* capture = g_started;
    if (!capture)
        return 0;
    std::unique_lock<std::mutex> lock(capture->m_lock);
    capture->m_stopping = true;
    capture->m_changed.notify_all();
    if (capture->m_changed.wait_for(lock, kLongestCloseAtExit, [capture] { return capture->m_closed; })) {
        // The sound system's own thread answers the server's last words on
        // the closed stream: let it go idle before the process ends it.
        lock.unlock();
        std::this_thread::sleep_for(kSettleAfterClose);
    }
    return 0;
}

void WasapiCapture::Supervise()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (!m_stopping) {
        RunSession();
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, kRetryPause, [this] { return m_stopping.load(); });
    }
    // Closed for good; the thread stays, parked, until the process ends it.
    // Ended here, its own end (the C library's per-thread clean-up in the
    // sound system's heap) ran beside the process's, which under Wine
    // crashed it too.
    std::unique_lock<std::mutex> lock(m_lock);
    m_closed = true;
    m_changed.notify_all();
    m_changed.wait(lock, [] { return false; });
}

void WasapiCapture::ReportOnce(const std::string& message)
{
    m_voice.Fault(message);
}

void WasapiCapture::RunSession()
{
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    IAudioClient* client = nullptr;
    WAVEFORMATEX* format = nullptr;
    const std::string input = m_source.empty() ? "the default input" : "input '" + m_source + "'";
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&enumerator));
    if (FAILED(hr)) {
        ReportOnce("no sound system (" + Hex(hr) + "); trying again");
    } else if (!(device = FindInput(enumerator, m_source))) {
        ReportOnce((m_source.empty() ? "no default input" : "no input named '" + m_source + "'") +
                   InputsThere(enumerator) + "; trying again");
    } else if (FAILED(hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                            reinterpret_cast<void**>(&client))) ||
               FAILED(hr = client->GetMixFormat(&format))) {
        ReportOnce("cannot open " + input + " (" + Refusal(hr) + "); trying again");
    } else {
        Record(client, *format, input);
    }
    if (format)
        CoTaskMemFree(format);
    Release(client);
    Release(device);
    Release(enumerator);
}

// With the input's client open: records in the endpoint's own mix format,
// which shared mode always takes (converted here, nothing resampled), until
// the device fails.
void WasapiCapture::Record(IAudioClient* client, const WAVEFORMATEX& format, const std::string& input)
{
    SampleEncoding encoding{};
    std::vector<std::string> names;
    if (!ReadMixFormat(format, encoding, names)) {
        ReportOnce(input + " has a format that cannot be recorded; trying again");
        return;
    }
    const int channel = ChooseChannel(m_channelChoice, names);
    if (channel < 0) {
        ReportOnce(input + " has no channel '" + m_channelChoice + "' (it has " + ChannelList(names) +
                   "); trying again");
        return;
    }
    // A stop asked while the input was being found or activated (the
    // process exiting) starts no client: an exit waits for the close only
    // so long, and a client started now could outlast that wait.
    if (m_stopping)
        return;
    IAudioCaptureClient* capture = nullptr;
    HRESULT hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kBuffer, 0, &format, nullptr);
    if (SUCCEEDED(hr))
        hr = client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture));
    if (SUCCEEDED(hr) && m_stopping) {
        Release(capture);
        return;
    }
    if (SUCCEEDED(hr)) {
        m_ring.Restart(format.nSamplesPerSec);
        hr = client->Start();
    }
    if (FAILED(hr)) {
        ReportOnce("cannot record from " + input + " (" + Refusal(hr) + "); trying again");
        Release(capture);
        return;
    }
    m_voice.End("records from " + input);
    m_capturing = true;
    std::vector<float> samples;
    PacketGaps gaps(format.nSamplesPerSec); // a second of lost input at most is filled
    // A device that went away keeps answering "no packet" for ever: the
    // padding's error says it.
    for (UINT32 padding = 0; !m_stopping && SUCCEEDED(hr = client->GetCurrentPadding(&padding));) {
        UINT32 frames = 0;
        while (SUCCEEDED(hr = capture->GetNextPacketSize(&frames)) && frames > 0) {
            BYTE* data = nullptr;
            DWORD flags = 0;
            UINT64 position = 0;
            if (FAILED(hr = capture->GetBuffer(&data, &frames, &flags, &position, nullptr)))
                break;
            const PacketGaps::Gap gap =
                gaps.Before(position, frames, (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0);
            if (gap.restart) {
                m_ring.Restart(format.nSamplesPerSec);
            } else if (gap.silentFrames > 0) { // what was lost reads as silence, so time stays true
                samples.assign(gap.silentFrames, 0.0f);
                m_ring.Append(samples.data(), samples.size(), m_fullScale);
            }
            if (flags & AUDCLNT_BUFFERFLAGS_SILENT)
                samples.assign(frames, 0.0f); // silence keeps time true
            else
                DecodeChannel(data, frames, format.nChannels, static_cast<std::size_t>(channel), encoding, samples);
            m_ring.Append(samples.data(), frames, m_fullScale);
            capture->ReleaseBuffer(frames);
        }
        if (FAILED(hr))
            break;
        std::this_thread::sleep_for(kPoll);
    }
    m_capturing = false;
    if (!m_stopping)
        ReportOnce(input + " went away (" + Hex(hr) + "); opening it again");
    client->Stop();
    Release(capture);
}
