/*
 * Reads a photo's pixels, builds the widgets of its row, and places and draws them. load_photo has
 * to run before build_photo_row, which adds the crops only when there are pixels. The row and its
 * draw callbacks keep the Photo's address rather than a copy, so they see later changes to it.
 * Every position comes from lay_out, which both measure_row and allocate_row call, so the height a
 * row asks for fits what it then places. When the face search ends, show_faces rewrites the
 * caption and queues redraws, which read the new focus point from the Photo.
 */
#include "photo_row.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "file_problem.h"
#include "focus_crop.h"
#include "vips_thumbnail.h"

namespace tavro::viewer {

namespace {

// The sizes at scale 1, as the default window shows them; a row scales
// them to its width between kMinScale and kMaxScale.
constexpr double kPhotoHeight = 240;
constexpr double kPhotoAspectMax = 1.5;  // a wider photo is as wide as a 3:2 one, and lower
constexpr double kPhotoAspectMin = 0.25;  // a taller one is pillarboxed
constexpr double kCropHeight = 120;
constexpr double kMissingHeight = 64;
constexpr double kWideAspect = 16.0 / 9;
constexpr int kGap = 12;      // between the photo and its caption column
constexpr int kCropGap = 8;   // between the caption and the crops, and between the crops
constexpr int kLabelGap = 4;  // between a crop and its label
// The widths that grow with the row, at scale 1: a 360 photo, a 120 square crop and a 213.33 wide
// crop, 693.33 together. The gaps in kFixedWidth, 20 in all, stay the same at every scale.
constexpr double kScaledWidth = kPhotoHeight * kPhotoAspectMax + kCropHeight * (1 + kWideAspect);
constexpr double kFixedWidth = kGap + kCropGap;
constexpr double kMinScale = 0.6;
constexpr double kMaxScale = 2.5;

// Solves width = kFixedWidth + kScaledWidth * scale for the scale. A row 713 wide gives about 1;
// one 1060 wide gives 1040 / 693.33 = 1.5. Beyond about 1753 the clamp holds 2.5 and the extra
// width goes to the caption column.
double scale_for(int width) {
    return std::clamp((width - kFixedWidth) / kScaledWidth, kMinScale, kMaxScale);
}

// Width over height. Without pixels it answers 1.5, which gives the empty frame its shape: 64 high
// and 96 wide.
double photo_aspect(const Photo& photo) {
    if (!photo.pixels) return kPhotoAspectMax;
    return static_cast<double>(cairo_image_surface_get_width(photo.pixels)) /
           cairo_image_surface_get_height(photo.pixels);
}

// The height a label needs once its text is wrapped to `for_width`.
int natural_height(GtkWidget* widget, int for_width) {
    int minimum = 0, natural = 0;
    gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, for_width, &minimum, &natural, nullptr, nullptr);
    return std::max(minimum, natural);
}

// Where each part of a row goes at a given width.
struct RowLayout {
    // Allocations are relative to the row's top left corner. Those of the crops and their labels
    // stay zero in a row without pixels.
    GtkAllocation picture{}, caption{}, square{}, square_label{}, wide{}, wide_label{};
    int height = 0;
};

// Computes the whole row from its width and the labels' current text, and changes no widget, so it
// may run for measuring as often as GTK likes. The caption must already exist, as its wrapped
// height decides where the crops start.
RowLayout lay_out(const Photo& photo, int width) {
    RowLayout layout;
    const double scale = scale_for(width);
    // The photo fills its cell's width or height, never with bars beside it:
    // a wide photo is lower, a tall one narrower, and the column follows it.
    const double aspect = std::max(photo_aspect(photo), kPhotoAspectMin);
    // A file without pixels gets a small empty frame, whatever the scale.
    const double cell_height = photo.pixels ? std::min(kPhotoHeight, kPhotoHeight * kPhotoAspectMax / aspect) * scale
                                            : kMissingHeight;
    // At scale 1, a 2:1 photo gets min(240, 360 / 2) = 180 high and 360 wide, and a 1:2 photo gets
    // 240 high and 120 wide. One of 1:10 is treated as 1:4, so its cell is 60 wide and draw_region
    // centres the photo in it.
    const int photo_height = static_cast<int>(std::lround(cell_height));
    const int photo_width = static_cast<int>(std::lround(cell_height * aspect));
    layout.picture = {0, 0, photo_width, photo_height};
    const int column = photo_width + kGap;
    // At least 1, so that the caption is never measured for a zero or negative width.
    const int column_width = std::max(1, width - column);
    const int caption_height = natural_height(photo.caption, column_width);
    layout.caption = {column, 0, column_width, caption_height};
    layout.height = std::max(photo_height, caption_height);
    if (photo.square) {
        // Crops sit under the caption, in the same column. With a caption 40 high at scale 1, they
        // start at 48, end at 168, and their labels start at 172. The row is as high as the lower
        // end of the photo or the labels.
        const int crop = static_cast<int>(std::lround(kCropHeight * scale));
        const int wide = static_cast<int>(std::lround(kCropHeight * scale * kWideAspect));
        const int top = caption_height + kCropGap;
        const int label_top = top + crop + kLabelGap;
        // Both labels get the taller one's height, so they share one line under the crops even if
        // one wraps.
        const int label_height = std::max(natural_height(photo.square_label, crop),
                                          natural_height(photo.wide_label, wide));
        layout.square = {column, top, crop, crop};
        layout.wide = {column + crop + kCropGap, top, wide, crop};
        layout.square_label = {column, label_top, crop, label_height};
        layout.wide_label = {column + crop + kCropGap, label_top, wide, label_height};
        layout.height = std::max(layout.height, label_top + label_height);
    }
    return layout;
}

// The layout callbacks receive only the widget; build_photo_row stored the Photo's address on it
// under this key.
const Photo& photo_of(GtkWidget* row) {
    return *static_cast<const Photo*>(g_object_get_data(G_OBJECT(row), "tavro-photo"));
}

// Tells GTK to settle the width first and then ask measure_row for a height at that width, as
// photo size and caption wrapping both depend on it.
GtkSizeRequestMode row_request_mode(GtkWidget*) {
    return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void measure_row(GtkWidget* row, GtkOrientation orientation, int for_size, int* minimum, int* natural,
                 int* minimum_baseline, int* natural_baseline) {
    // The widths at kMinScale and at scale 1: about 436 and 713.
    const int least_width = static_cast<int>(kFixedWidth + kScaledWidth * kMinScale);
    const int default_width = static_cast<int>(kFixedWidth + kScaledWidth);
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
        *minimum = least_width;
        *natural = default_width;
    } else {
        // GTK passes -1 when it has no width in mind; the default width then stands in. Widths
        // under the minimum are raised to it. Minimum and natural height are equal, so a row has
        // no use for spare height.
        const RowLayout least = lay_out(photo_of(row), for_size < 0 ? default_width : std::max(for_size, least_width));
        *minimum = *natural = least.height;
    }
    *minimum_baseline = *natural_baseline = -1;
}

// A null child is skipped, which lets allocate_row list the crops for rows that have none.
void place(GtkWidget* child, const GtkAllocation& where) {
    if (!child) return;
    int minimum = 0, natural = 0;  // GTK asks that a child be measured before it is placed
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, where.width, &minimum, &natural, nullptr, nullptr);
    GtkAllocation allocation = where;
    gtk_widget_size_allocate(child, &allocation, -1);
}

// Uses the width alone; the height follows from it through the same lay_out call that measure_row
// made.
void allocate_row(GtkWidget* row, int width, int, int) {
    const Photo& photo = photo_of(row);
    const RowLayout layout = lay_out(photo, width);
    place(photo.picture, layout.picture);
    place(photo.caption, layout.caption);
    place(photo.square, layout.square);
    place(photo.square_label, layout.square_label);
    place(photo.wide, layout.wide);
    place(photo.wide_label, layout.wide_label);
}

// Draws `source` of the photo scaled into a `width` x `height` area, centred.
void draw_region(cairo_t* cr, const Photo& photo, const CropRect& source, int width, int height) {
    // The smaller ratio keeps the whole region visible. A 4000 x 3000 region in a 320 x 240 area
    // gives min(0.08, 0.08), so it fills the area without an offset.
    const double scale = std::min(width / source.width, height / source.height);
    cairo_translate(cr, (width - source.width * scale) / 2, (height - source.height * scale) / 2);
    cairo_scale(cr, scale, scale);
    // From here units are photo pixels. Shifting the surface by the region's corner brings that
    // corner to the origin, and the rectangle keeps the rest of the photo out. The transform stays
    // on `cr` for the caller to undo.
    cairo_set_source_surface(cr, photo.pixels, -source.x, -source.y);
    cairo_rectangle(cr, 0, 0, source.width, source.height);
    cairo_fill(cr);
}

void draw_photo(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
    const Photo& photo = *static_cast<Photo*>(data);
    if (!photo.pixels) {
        // A file that cannot be shown: an empty frame in the photo's place.
        cairo_set_source_rgba(cr, 0, 0, 0, 0.06);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        return;
    }
    const double photo_width = cairo_image_surface_get_width(photo.pixels);
    const double photo_height = cairo_image_surface_get_height(photo.pixels);
    // The same fit as in draw_region, worked out again because the ring is drawn in widget units.
    const double scale = std::min(width / photo_width, height / photo_height);
    const double left = (width - photo_width * scale) / 2;
    const double top = (height - photo_height * scale) / 2;
    // Without the restore, the ring's radius and line width would be scaled down with the photo.
    cairo_save(cr);
    draw_region(cr, photo, {0, 0, photo_width, photo_height}, width, height);
    cairo_restore(cr);
    // Zero means no face, and negative values mean that the search is pending or failed; none of
    // them has a point to mark.
    if (photo.faces <= 0) return;
    // The focus point: a ring with a cross.
    const double x = left + photo.focus_x * photo_width * scale;
    // The focus is a fraction of the photo, so (0.25, 0.5) in a 4000 x 3000 photo shown at 0.08
    // lands at (80, 120).
    const double y = top + photo.focus_y * photo_height * scale;
    cairo_set_line_width(cr, 2);
    cairo_set_source_rgb(cr, 1, 0.85, 0);
    cairo_arc(cr, x, y, 10, 0, 2 * G_PI);
    cairo_move_to(cr, x - 16, y);
    cairo_line_to(cr, x + 16, y);
    cairo_move_to(cr, x, y - 16);
    cairo_line_to(cr, x, y + 16);
    cairo_stroke(cr);
}

// GTK's draw callback has one data pointer, taken by the Photo, so the aspect is a template
// argument and each ratio gets its own function. The pixels are used unchecked: build_photo_row
// makes crop areas only for photos that have them.
template <int AspectWidth, int AspectHeight>
void draw_crop(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
    const Photo& photo = *static_cast<Photo*>(data);
    // Worked out at each draw, so a redraw is enough to follow a new focus point. Until one is
    // found the focus is (0.5, 0.5).
    const CropRect crop = focus_crop(cairo_image_surface_get_width(photo.pixels),
                                     cairo_image_surface_get_height(photo.pixels),
                                     static_cast<double>(AspectWidth) / AspectHeight, photo.focus_x, photo.focus_y);
    draw_region(cr, photo, crop, width, height);
}

// Builds the label's Pango markup. File names and problem texts are escaped, since a "&" or "<" in
// them would otherwise make the markup invalid.
std::string caption_of(const Photo& photo) {
    char* name = g_path_get_basename(photo.path.c_str());
    char* escaped = g_markup_escape_text(name, -1);
    std::string text = std::string("<b>") + escaped + "</b>\n";
    g_free(escaped);
    g_free(name);
    if (!photo.pixels) {
        char* problem = g_markup_escape_text(photo.problem.c_str(), -1);
        text += problem;
        g_free(problem);
        // A file that the library is not asked about ends here; the others go on to tell the state
        // of the search too.
        if (!photo.searchable) return text;
        text += "\n";  // the library may read what the viewer cannot show (camera RAW)
    }
    char line[128];
    if (photo.faces == -3) {
        text += "finding faces…";
    } else if (photo.faces > 0) {
        std::snprintf(line, sizeof line, "%d face%s, centred at %.2f, %.2f (across, down)", photo.faces,
                      photo.faces == 1 ? "" : "s", photo.focus_x, photo.focus_y);
        text += line;
    } else if (photo.faces == 0) {
        // Crops are mentioned only where the row has them.
        text += photo.pixels ? "no face: crops centred" : "no face";
    } else if (photo.faces == -1) {
        text += "the library reads no image in this file";
    } else {
        char* problem = g_markup_escape_text(photo.search_problem.c_str(), -1);
        text += problem;
        g_free(problem);
    }
    return text;
}

// The area keeps a plain pointer to the Photo and no destroy notify, so the Photo must stay at its
// address while the area can draw.
GtkWidget* drawing(GtkDrawingAreaDrawFunc draw, Photo& photo) {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw, &photo, nullptr);
    return area;
}

}  // namespace

// Only the surface is released here; the widgets belong to the widget tree they were added to.
Photo::~Photo() {
    if (pixels) cairo_surface_destroy(pixels);
}

void load_photo(Photo& photo) {
    // The file's own trouble first: GDK would only say that it failed to open it.
    photo.problem = tavro::demo::file_problem(photo.path);
    if (!photo.problem.empty()) return;
    // Set before decoding, so the library is asked even if the viewer then fails to show the file.
    photo.searchable = true;
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(photo.path.c_str(), &error);
    if (!texture) {
        // GTK's loaders lack some formats the library reads (JPEG XL, JPEG
        // 2000, PSD...): libvips decodes a thumbnail of those.
        photo.pixels = vips_thumbnail_surface(photo.path);
        if (!photo.pixels) photo.problem = std::string("cannot be shown: ") + (error ? error->message : "not an image");
        g_clear_error(&error);
        return;
    }
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    // GDK's default memory layout is cairo's ARGB32.
    photo.pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo requires a flush before its pixel memory is written directly and mark_dirty
    // afterwards, or it may go on using stale contents. The stride comes from cairo, as its rows
    // can be longer than width * 4 bytes.
    cairo_surface_flush(photo.pixels);
    gdk_texture_download(texture, cairo_image_surface_get_data(photo.pixels),
                         static_cast<gsize>(cairo_image_surface_get_stride(photo.pixels)));
    cairo_surface_mark_dirty(photo.pixels);
    g_object_unref(texture);
}

// Needs load_photo's result. The custom layout replaces the box's own, so the order in which
// children are appended does not decide where they go.
void build_photo_row(Photo& photo) {
    photo.row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_layout_manager(photo.row, gtk_custom_layout_new(row_request_mode, measure_row, allocate_row));
    g_object_set_data(G_OBJECT(photo.row), "tavro-photo", &photo);
    gtk_widget_set_margin_start(photo.row, 12);
    gtk_widget_set_margin_end(photo.row, 12);
    gtk_widget_set_margin_top(photo.row, 12);

    photo.picture = drawing(draw_photo, photo);
    gtk_box_append(GTK_BOX(photo.row), photo.picture);
    photo.caption = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(photo.caption), 0);
    gtk_label_set_yalign(GTK_LABEL(photo.caption), 0);
    gtk_label_set_wrap(GTK_LABEL(photo.caption), TRUE);
    // Breaks inside a word when it must, so a long file name without spaces still fits its column.
    gtk_label_set_wrap_mode(GTK_LABEL(photo.caption), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_markup(GTK_LABEL(photo.caption), caption_of(photo).c_str());
    gtk_box_append(GTK_BOX(photo.row), photo.caption);
    // The crop and label pointers stay null here, and lay_out, place and show_faces test for that.
    if (!photo.pixels) return;
    photo.square = drawing(draw_crop<1, 1>, photo);
    photo.wide = drawing(draw_crop<16, 9>, photo);
    photo.square_label = gtk_label_new("square");
    photo.wide_label = gtk_label_new("16:9");
    for (GtkWidget* part : {photo.square, photo.wide, photo.square_label, photo.wide_label}) {
        gtk_box_append(GTK_BOX(photo.row), part);
    }
}

// Call it on the main thread, after faces, search_problem and the focus have been set: the caption
// is rebuilt at once, the drawings at the next frame.
void show_faces(Photo& photo) {
    gtk_label_set_markup(GTK_LABEL(photo.caption), caption_of(photo).c_str());
    for (GtkWidget* view : {photo.picture, photo.square, photo.wide}) {
        if (view) gtk_widget_queue_draw(view);
    }
}

}  // namespace tavro::viewer
