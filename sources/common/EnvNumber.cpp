/*
 * Parses an environment variable with std::from_chars, which skips no leading blank and takes no
 * plus sign, so " 5" and "+5" give the fallback.
 */
#include "EnvNumber.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

double EnvNumber(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    const char* last = text + std::strlen(text);
    double value = 0.0;
    const auto read = std::from_chars(text, last, value);
    return (read.ec == std::errc() && read.ptr == last && std::isfinite(value)) ? value : fallback;
}
