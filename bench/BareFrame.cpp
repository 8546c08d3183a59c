// A bare toolkit window of the oscilloscope's size and nothing else: the
// memory baseline for the program. Runs until it is killed.
#include <wx/app.h>
#include <wx/frame.h>

class BareApp : public wxApp
{
public:
    bool OnInit() override
    {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Bare frame", wxDefaultPosition, wxSize(771, 352));
        frame->Show(true);
        return true;
    }
};

wxIMPLEMENT_APP(BareApp);
