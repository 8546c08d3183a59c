// SPDX-License-Identifier: MIT
// A shared library that is not a signal library: it exports neither
// Initialize nor GetSignalSamples.
extern "C" int NotASignalLibrary()
{
    return 0;
}
