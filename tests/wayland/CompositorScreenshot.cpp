// SPDX-License-Identifier: MIT
#include "CompositorScreenshot.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

// Runs the screenshot tool in a fresh temporary folder, then loads the picture found there into
// rows of three bytes a pixel without padding. If the folder, the command or the loading fails,
// the shot goes back as it was constructed.
Screenshot TakeCompositorScreenshot()
{
    Screenshot shot;
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char dir[] = "/tmp/scope-shot-XXXXXX";
    if (!mkdtemp(dir))
        return shot;
    // weston-screenshooter writes one file with a time stamp in its name
    // into the current folder: give it a folder of its own. grim is told
    // the file.
    const char* wlroots = std::getenv("WLROOTS_COMPOSITOR");
    // An empty variable counts as unset. The cd happens in the shell that is started, so this
    // process keeps its own current folder, and a failed cd also makes the command fail.
    const std::string command = std::string("cd ") + dir +
                                (wlroots && *wlroots ? " && grim -t ppm shot.ppm" : " && weston-screenshooter") +
                                " >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
        if (DIR* listing = opendir(dir)) {
            while (dirent* entry = readdir(listing)) {
                if (entry->d_name[0] == '.')
                    continue;
                const std::string path = std::string(dir) + "/" + entry->d_name;
                if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr)) {
                    shot.width = gdk_pixbuf_get_width(pixbuf);
                    shot.height = gdk_pixbuf_get_height(pixbuf);
                    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
                    // Rows may be padded, so the stride can exceed width times channels. With 3
                    // channels, a width of 5 and a stride of 16, pixel x=2, y=1 starts at byte 16
                    // + 6 = 22.
                    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
                    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
                    shot.rgb.reserve(static_cast<std::size_t>(shot.width) * shot.height * 3);
                    // Copies the first three bytes of each pixel, which leaves out an alpha
                    // channel if there is one.
                    for (int y = 0; y < shot.height; ++y)
                        for (int x = 0; x < shot.width; ++x)
                            shot.rgb.insert(shot.rgb.end(), pixels + y * stride + x * channels,
                                            pixels + y * stride + x * channels + 3);
                    g_object_unref(pixbuf);
                }
                // Deleted even when it could not be loaded, since rmdir below removes only an
                // empty folder.
                unlink(path.c_str());
            }
            closedir(listing);
        }
    }
    rmdir(dir);
    return shot;
}

// Tries each position from the top left, row by row, and reports the first exact match; x and y
// stay untouched when there is none. The caller's rgb must hold width * height * 3 bytes without
// padding.
bool FindPicture(const Screenshot& shot, const std::vector<std::uint8_t>& rgb, int width, int height, int& x,
                 int& y)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    // The <= lets the picture touch the edge: 20 rows in a shot of 100 are tried down to top = 80.
    // A picture larger than the shot never enters the loops.
    for (int top = 0; top + height <= shot.height; ++top)
        for (int left = 0; left + width <= shot.width; ++left) {
            bool same = true;
            for (int row = 0; row < height && same; ++row)
                same = std::memcmp(shot.At(left, top + row), &rgb[row * rowBytes], rowBytes) == 0;
            if (same) {
                x = left;
                y = top;
                return true;
            }
        }
    return false;
}
