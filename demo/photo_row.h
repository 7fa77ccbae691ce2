// One row of the viewer: a photo with its caption and two smart crops, or,
// for a file that cannot be shown, its name and why. A row lays itself out
// for the width it is given: photos and crops grow with a wider window, and
// every photo starts at the row's left edge whatever its shape.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tavro::viewer {

struct Photo {
    std::string path;
    cairo_surface_t* pixels = nullptr;  // owned; null when the file cannot be shown
    std::string problem;                // why it cannot be shown
    bool searchable = false;            // a file with bytes: the library is asked, shown or not
    int faces = -3;                     // the library's answer; -3 while unknown
    std::string search_problem;         // for -2: what the photographer can do about it
    double focus_x = 0.5;
    double focus_y = 0.5;

    GtkWidget* row = nullptr;
    GtkWidget* picture = nullptr;
    GtkWidget* caption = nullptr;
    GtkWidget* square = nullptr;  // the crops and their labels: null in a row without pixels
    GtkWidget* square_label = nullptr;
    GtkWidget* wide = nullptr;
    GtkWidget* wide_label = nullptr;

    Photo() = default;
    Photo(const Photo&) = delete;
    Photo& operator=(const Photo&) = delete;
    ~Photo();
};

// Reads the pixels of `photo.path`, or says in `photo.problem` why not.
void load_photo(Photo& photo);

// Builds `photo.row`; the photo must outlive it.
void build_photo_row(Photo& photo);

// Shows the library's answer once `photo.faces` is known.
void show_faces(Photo& photo);

}  // namespace tavro::viewer
