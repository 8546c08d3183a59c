// SPDX-License-Identifier: MIT
#pragma once
// Layout checks for the window tests on every toolkit port (GTK under X11
// and Wayland, the native Windows controls under Wine).
#include <gtest/gtest.h>

#include <wx/window.h>

#include <iterator>
#include <sstream>
#include <string>

// A window as a failure message names it: class, label and rectangle.
inline std::string Describe(wxWindow* w)
{
    std::ostringstream out;
    const wxRect r = w->GetRect();
    out << wxString(w->GetClassInfo()->GetClassName()).ToStdString() << " \"" << w->GetLabel() << "\" at " << r.x
        << "," << r.y << " " << r.width << "x" << r.height;
    return out.str();
}

// Every child of `frame` lies inside its client area, and no two overlap.
inline void ExpectChildrenInsideWithoutOverlap(wxWindow* frame)
{
    const wxRect client(wxPoint(0, 0), frame->GetClientSize());
    const wxWindowList& children = frame->GetChildren();
    for (wxWindow* child : children)
        EXPECT_TRUE(client.Contains(child->GetRect())) << Describe(child) << " outside " << client.width << "x"
                                                       << client.height;
    for (auto a = children.begin(); a != children.end(); ++a)
        for (auto b = std::next(a); b != children.end(); ++b)
            EXPECT_FALSE((*a)->GetRect().Intersects((*b)->GetRect())) << Describe(*a) << " overlaps " << Describe(*b);
}
