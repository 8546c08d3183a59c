// SPDX-License-Identifier: MIT
#pragma once
/*
 * The boundary between the oscilloscope program and its signal-source
 * library, Digital_Oscilloscope (libDigital_Oscilloscope.so on Linux,
 * Digital_Oscilloscope.dll on Windows). A hardware library that exports the
 * two functions below with this contract can replace the shipped stand-in
 * without rebuilding the program.
 *
 * Both interfaces cross the boundary as object pointers whose first word
 * points to a table of their virtual operations, in the order declared here.
 * Neither has a virtual destructor: nobody deletes through them.
 *
 * Contract
 *
 * Initialize()
 *   Called on the program's GUI thread each time acquisition starts: once at
 *   start-up and again at every switch-on, before that start's sweep loop
 *   exists. It is NOT called under the sweep lock: it may run while a sweep of
 *   an earlier loop is still inside GetSignalSamples or inside a set's
 *   operations, so the library must be safe for that overlap. Any result is
 *   ignored.
 *
 * GetSignalSamples(request)
 *   Called once per sweep, on that sweep's own worker thread (a new thread
 *   for every sweep), while the program holds its sweep lock: two calls, and
 *   calls on sets, never run at the same time. `request` is valid only for
 *   the duration of the call; do not keep it. Returns a sample set, or null
 *   when there is nothing to draw (the screen then keeps its last picture).
 *
 * IDataRequest
 *   GetTimeBase():  the time base in seconds, the span of one screen width.
 *   GetThreshold(): the threshold as the window holds it: the number next to
 *                   "mVolts" (before the first change the program sends 0.001).
 *
 * ISignalSamples (owned by the library)
 *   The program calls GetCount() once, then GetSample(index) with indices
 *   from 0 to count - 1 only (an index possibly more than once: the set must
 *   answer the same index with the same value while it is held), then
 *   Release() exactly once. After Release the program never touches the set
 *   again and never frees it: its memory is the library's. All of these calls
 *   come from the same worker thread, under the sweep lock. Samples are in
 *   volts.
 */

#if defined(_WIN32)
#  define DSO_CALL __cdecl
#  if defined(DIGITAL_OSCILLOSCOPE_BUILD)
#    define DSO_API __declspec(dllexport)
#  else
#    define DSO_API __declspec(dllimport)
#  endif
#else
#  define DSO_CALL
#  define DSO_API __attribute__((visibility("default")))
#endif

class IDataRequest
{
public:
    virtual double GetTimeBase() = 0;
    virtual double GetThreshold() = 0;

protected:
    ~IDataRequest() = default;
};

class ISignalSamples
{
public:
    virtual int GetCount() = 0;
    virtual double GetSample(int index) = 0;
    virtual void Release() = 0;

protected:
    ~ISignalSamples() = default;
};

extern "C" {
DSO_API void DSO_CALL Initialize();
DSO_API ISignalSamples* DSO_CALL GetSignalSamples(IDataRequest* request);
}
