#pragma once

// A number from the environment, read with a full stop as the decimal
// separator whatever the locale; `fallback` when the variable is unset,
// empty, not entirely a number, or not finite.
double EnvNumber(const char* name, double fallback);
