// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Text between the checker (UTF-8) and Windows (UTF-16, error codes).
std::wstring Wide(const std::string& utf8);
std::string Utf8(const wchar_t* wide);
// The system's one-line text for an error code, without its final period.
std::string ErrorText(unsigned long code);
