// SPDX-License-Identifier: MIT
// Runs the GUI tests inside a real toolkit application on this thread.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit: is there a display?\n");
        return 2;
    }
    // Take the user's locale (LC_ALL etc.), as a desktop program might: the
    // window's number texts must read the same under a decimal comma.
    std::setlocale(LC_ALL, "");
    wxGUIEventLoop loop;
    wxEventLoopBase::SetActive(&loop);
    const int result = RUN_ALL_TESTS();
    // Acquisition threads of the frames under test may still be running, as
    // in the program itself: end the process the way the program does.
    std::fflush(nullptr);
    std::exit(result);
}
