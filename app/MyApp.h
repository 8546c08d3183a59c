// SPDX-License-Identifier: MIT
#pragma once

#include <wx/app.h>

// Creates and shows the main window, then starts acquisition on it.
class MyApp : public wxApp
{
public:
    bool OnInit() override;
};
