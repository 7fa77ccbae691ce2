// The reference host: a GTK 4 photo viewer that loads libTavroVision with
// dlopen and runs on GTK's own main loop. Each photo shows with its face
// count, its focus point and two smart crops (square and 16:9) centred on
// it; "Pick colour" shows the picked colour, its values in the display's
// space and in sRGB, the space's name and where the pick lay. What it shows
// of each photo and pick also goes to standard output, one line each.
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "focus_crop.h"
#include "loaded_library.h"

namespace {

using tavro::viewer::CropRect;
using tavro::viewer::focus_crop;
using Library = tavro::demo::LoadedLibrary;

constexpr int kPhotoWidth = 360;
constexpr int kPhotoHeight = 240;
constexpr int kCropHeight = 120;

// One photo: its pixels for drawing and the library's answer about it.
struct Photo {
    std::string path;
    cairo_surface_t* pixels = nullptr;  // owned
    int faces = -3;                     // not yet known
    double focus_x = 0.5;
    double focus_y = 0.5;
    GtkWidget* caption = nullptr;
    std::vector<GtkWidget*> views;  // redrawn once the focus is known
    ~Photo() {
        if (pixels) cairo_surface_destroy(pixels);
    }
};

struct Viewer {
    std::unique_ptr<Library> library;
    GtkApplication* application = nullptr;
    GtkWindow* window = nullptr;
    GtkWidget* photos = nullptr;
    GtkWidget* menu_button = nullptr;
    GtkWidget* swatch = nullptr;
    GtkWidget* pick_values = nullptr;
    double swatch_rgb[3] = {0, 0, 0};
    bool swatch_set = false;
    std::vector<std::unique_ptr<Photo>> open_photos;
};

// The library's callback carries no context; the viewer is one per process
// and the callback runs on the main thread.
Viewer* the_viewer = nullptr;

cairo_surface_t* load_pixels(const std::string& path) {
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), &error);
    if (!texture) {
        g_clear_error(&error);
        return nullptr;
    }
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    // GDK's default memory layout is cairo's ARGB32.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(surface);
    gdk_texture_download(texture, cairo_image_surface_get_data(surface),
                         static_cast<gsize>(cairo_image_surface_get_stride(surface)));
    cairo_surface_mark_dirty(surface);
    g_object_unref(texture);
    return surface;
}

// Draws `source` of the photo scaled into a `width` x `height` area.
void draw_region(cairo_t* cr, const Photo& photo, const CropRect& source, int width, int height) {
    const double scale = std::min(width / source.width, height / source.height);
    cairo_translate(cr, (width - source.width * scale) / 2, (height - source.height * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, photo.pixels, -source.x, -source.y);
    cairo_rectangle(cr, 0, 0, source.width, source.height);
    cairo_fill(cr);
}

void draw_photo(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
    const Photo& photo = *static_cast<Photo*>(data);
    const double photo_width = cairo_image_surface_get_width(photo.pixels);
    const double photo_height = cairo_image_surface_get_height(photo.pixels);
    const double scale = std::min(width / photo_width, height / photo_height);
    const double left = (width - photo_width * scale) / 2;
    const double top = (height - photo_height * scale) / 2;
    cairo_save(cr);
    draw_region(cr, photo, {0, 0, photo_width, photo_height}, width, height);
    cairo_restore(cr);
    if (photo.faces <= 0) return;
    // The focus point: a ring with a cross.
    const double x = left + photo.focus_x * photo_width * scale;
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

template <int AspectWidth, int AspectHeight>
void draw_crop(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
    const Photo& photo = *static_cast<Photo*>(data);
    const CropRect crop = focus_crop(cairo_image_surface_get_width(photo.pixels),
                                     cairo_image_surface_get_height(photo.pixels),
                                     static_cast<double>(AspectWidth) / AspectHeight, photo.focus_x, photo.focus_y);
    draw_region(cr, photo, crop, width, height);
}

std::string caption_of(const Photo& photo) {
    char* name = g_path_get_basename(photo.path.c_str());
    char* escaped = g_markup_escape_text(name, -1);
    std::string text = std::string("<b>") + escaped + "</b>\n";
    g_free(escaped);
    g_free(name);
    char line[128];
    if (photo.faces == -3) {
        text += "finding faces…";
    } else if (photo.faces > 0) {
        std::snprintf(line, sizeof line, "%d face%s, focus at %.2f, %.2f", photo.faces, photo.faces == 1 ? "" : "s",
                      photo.focus_x, photo.focus_y);
        text += line;
    } else if (photo.faces == 0) {
        text += "no face: crops centred";
    } else if (photo.faces == -1) {
        text += "not an image";
    } else {
        text += "face detection failed";
    }
    return text;
}

GtkWidget* framed(GtkWidget* child, const char* title) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_append(GTK_BOX(box), child);
    gtk_box_append(GTK_BOX(box), gtk_label_new(title));
    return box;
}

GtkWidget* drawing(int width, int height, GtkDrawingAreaDrawFunc draw, Photo* photo) {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), width);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), height);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw, photo, nullptr);
    photo->views.push_back(area);
    return area;
}

// The face search runs on a worker thread: it is synchronous and may take a
// while on a large photo.
struct FocusJob {
    Library* library;
    std::string path;
    int faces = 0;
    double x = 0.5, y = 0.5;
};

void find_focus(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<FocusJob*>(data);
    job->faces = job->library->face_focus(job->path.c_str(), &job->x, &job->y);
    g_task_return_boolean(task, TRUE);
}

void show_focus(GObject*, GAsyncResult* result, gpointer data) {
    auto* photo = static_cast<Photo*>(data);
    auto* job = static_cast<FocusJob*>(g_task_get_task_data(G_TASK(result)));
    photo->faces = job->faces;
    if (job->faces > 0) {
        photo->focus_x = job->x;
        photo->focus_y = job->y;
    }
    gtk_label_set_markup(GTK_LABEL(photo->caption), caption_of(*photo).c_str());
    for (GtkWidget* view : photo->views) gtk_widget_queue_draw(view);
    std::printf("photo %s faces %d focus %.3f %.3f\n", photo->path.c_str(), photo->faces, photo->focus_x,
                photo->focus_y);
    std::fflush(stdout);
}

void open_photo(Viewer& viewer, const std::string& path) {
    auto photo = std::make_unique<Photo>();
    photo->path = path;
    photo->pixels = load_pixels(path);
    if (!photo->pixels) {
        std::printf("photo %s unreadable\n", path.c_str());
        std::fflush(stdout);
        return;
    }
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_margin_start(row, 12);
    gtk_widget_set_margin_end(row, 12);
    gtk_widget_set_margin_top(row, 12);
    gtk_box_append(GTK_BOX(row), drawing(kPhotoWidth, kPhotoHeight, draw_photo, photo.get()));
    GtkWidget* crops = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    photo->caption = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(photo->caption), 0);
    gtk_label_set_markup(GTK_LABEL(photo->caption), caption_of(*photo).c_str());
    gtk_box_append(GTK_BOX(crops), photo->caption);
    GtkWidget* previews = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_append(GTK_BOX(previews),
                   framed(drawing(kCropHeight, kCropHeight, draw_crop<1, 1>, photo.get()), "square"));
    gtk_box_append(GTK_BOX(previews),
                   framed(drawing(kCropHeight * 16 / 9, kCropHeight, draw_crop<16, 9>, photo.get()), "16:9"));
    gtk_box_append(GTK_BOX(crops), previews);
    gtk_box_append(GTK_BOX(row), crops);
    gtk_box_append(GTK_BOX(viewer.photos), row);

    auto* job = new FocusJob{viewer.library.get(), path};
    GTask* task = g_task_new(nullptr, nullptr, show_focus, photo.get());
    g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<FocusJob*>(data); });
    g_task_run_in_thread(task, find_focus);
    g_object_unref(task);
    viewer.open_photos.push_back(std::move(photo));
}

const char* origin_in_words(int32_t status, const char* space) {
    switch (status) {
        case PICK_HOST_WINDOW: return "on this viewer's own window";
        case PICK_ELSEWHERE: return "elsewhere: not on this viewer, or another window covers it";
        default: return space[0] == '\0' ? "no colour: the pick was cancelled" : "no colour: it could not be read";
    }
}

void show_pick(double native_red, double native_green, double native_blue, double srgb_red, double srgb_green,
               double srgb_blue, int32_t status, const char* space) {
    Viewer& viewer = *the_viewer;
    char text[512];
    if (status == PICK_NONE) {
        std::snprintf(text, sizeof text, "<b>%s</b>", origin_in_words(status, space));
    } else {
        std::snprintf(text, sizeof text,
                      "<b>%s</b>\nnative (%s): %.3f  %.3f  %.3f\nsRGB: %.3f  %.3f  %.3f  (#%02x%02x%02x)",
                      origin_in_words(status, space), space, native_red, native_green, native_blue, srgb_red,
                      srgb_green, srgb_blue, static_cast<unsigned>(CLAMP(srgb_red, 0, 1) * 255 + 0.5),
                      static_cast<unsigned>(CLAMP(srgb_green, 0, 1) * 255 + 0.5),
                      static_cast<unsigned>(CLAMP(srgb_blue, 0, 1) * 255 + 0.5));
        viewer.swatch_rgb[0] = srgb_red;
        viewer.swatch_rgb[1] = srgb_green;
        viewer.swatch_rgb[2] = srgb_blue;
        viewer.swatch_set = true;
        gtk_widget_queue_draw(viewer.swatch);
    }
    gtk_label_set_markup(GTK_LABEL(viewer.pick_values), text);
    std::printf("pick %d %.6f %.6f %.6f %.6f %.6f %.6f %s\n", status, native_red, native_green, native_blue, srgb_red,
                srgb_green, srgb_blue, space);
    std::fflush(stdout);
}

void start_pick(GSimpleAction*, GVariant*, gpointer data) {
    auto& viewer = *static_cast<Viewer*>(data);
    // A pick needs the pointer to itself: an open menu or popover holds it,
    // so close them first, or the pick ends as a cancel while the click goes
    // to the menu.
    gtk_menu_button_popdown(GTK_MENU_BUTTON(viewer.menu_button));
    const int32_t started = viewer.library->sample_color(show_pick);
    if (started == 1) {
        gtk_label_set_markup(GTK_LABEL(viewer.pick_values), "<b>click a point to pick its colour, Escape cancels</b>");
    }
}

void draw_swatch(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
    const auto& viewer = *static_cast<Viewer*>(data);
    if (viewer.swatch_set) {
        cairo_set_source_rgb(cr, CLAMP(viewer.swatch_rgb[0], 0, 1), CLAMP(viewer.swatch_rgb[1], 0, 1),
                             CLAMP(viewer.swatch_rgb[2], 0, 1));
    } else {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.1);
    }
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
}

void chose_files(GtkNativeDialog* dialog, int response, gpointer data) {
    auto& viewer = *static_cast<Viewer*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
            auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
            if (char* path = g_file_get_path(file)) {
                open_photo(viewer, path);
                g_free(path);
            }
            g_object_unref(file);
        }
        g_object_unref(files);
    }
    g_object_unref(dialog);
}

void choose_files(GSimpleAction*, GVariant*, gpointer data) {
    auto& viewer = *static_cast<Viewer*>(data);
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Open photos", viewer.window, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    GtkFileFilter* images = gtk_file_filter_new();
    gtk_file_filter_set_name(images, "Photos");
    gtk_file_filter_add_pixbuf_formats(images);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), images);
    g_object_unref(images);
    g_signal_connect(dialog, "response", G_CALLBACK(chose_files), &viewer);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void build_window(Viewer& viewer) {
    if (viewer.window) return;
    viewer.window = GTK_WINDOW(gtk_application_window_new(viewer.application));
    gtk_window_set_title(viewer.window, "Tavro Viewer");
    gtk_window_set_default_size(viewer.window, 820, 600);

    GtkWidget* header = gtk_header_bar_new();
    GtkWidget* open = gtk_button_new_with_mnemonic("_Open…");
    gtk_actionable_set_action_name(GTK_ACTIONABLE(open), "app.open");
    GtkWidget* pick = gtk_button_new_with_mnemonic("_Pick colour");
    gtk_actionable_set_action_name(GTK_ACTIONABLE(pick), "app.pick");
    GMenu* menu = g_menu_new();
    g_menu_append(menu, "Open photos…", "app.open");
    g_menu_append(menu, "Pick colour", "app.pick");
    g_menu_append(menu, "Quit", "app.quit");
    viewer.menu_button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(viewer.menu_button), "open-menu-symbolic");
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(viewer.menu_button), G_MENU_MODEL(menu));
    g_object_unref(menu);
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header), open);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), viewer.menu_button);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), pick);
    gtk_window_set_titlebar(viewer.window, header);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* pick_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_margin_start(pick_bar, 12);
    gtk_widget_set_margin_end(pick_bar, 12);
    gtk_widget_set_margin_top(pick_bar, 8);
    gtk_widget_set_margin_bottom(pick_bar, 8);
    viewer.swatch = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(viewer.swatch), 64);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(viewer.swatch), 48);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(viewer.swatch), draw_swatch, &viewer, nullptr);
    viewer.pick_values = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(viewer.pick_values), 0);
    gtk_label_set_selectable(GTK_LABEL(viewer.pick_values), FALSE);
    gtk_label_set_markup(GTK_LABEL(viewer.pick_values), "<b>Pick colour</b> (Ctrl+K) reads any point of the screen");
    gtk_box_append(GTK_BOX(pick_bar), viewer.swatch);
    gtk_box_append(GTK_BOX(pick_bar), viewer.pick_values);
    gtk_box_append(GTK_BOX(content), pick_bar);
    gtk_box_append(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));

    viewer.photos = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), viewer.photos);
    gtk_box_append(GTK_BOX(content), scroller);
    gtk_window_set_child(viewer.window, content);
    gtk_window_present(viewer.window);
}

void add_actions(Viewer& viewer) {
    const GActionEntry entries[] = {
        {"open", choose_files, nullptr, nullptr, nullptr, {}},
        {"pick", start_pick, nullptr, nullptr, nullptr, {}},
        {"quit",
         [](GSimpleAction*, GVariant*, gpointer data) {
             g_application_quit(G_APPLICATION(static_cast<Viewer*>(data)->application));
         },
         nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(viewer.application), entries, G_N_ELEMENTS(entries), &viewer);
    const char* open_keys[] = {"<Control>o", nullptr};
    const char* pick_keys[] = {"<Control>k", nullptr};
    const char* quit_keys[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(viewer.application, "app.open", open_keys);
    gtk_application_set_accels_for_action(viewer.application, "app.pick", pick_keys);
    gtk_application_set_accels_for_action(viewer.application, "app.quit", quit_keys);
}

}  // namespace

int main(int argc, char** argv) {
    // --library FILE loads another build of the library.
    std::string library_file;
    std::vector<char*> arguments{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--library" && i + 1 < argc) {
            library_file = argv[++i];
        } else {
            arguments.push_back(argv[i]);
        }
    }
    Viewer viewer;
    viewer.library = std::make_unique<Library>(library_file);
    if (!viewer.library->loaded()) {
        std::fprintf(stderr, "tavro_viewer: %s\n", viewer.library->error().c_str());
        return 1;
    }
    the_viewer = &viewer;
    viewer.application = gtk_application_new("org.tavro.Viewer",
                                             static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                                                            G_APPLICATION_NON_UNIQUE));
    add_actions(viewer);
    g_signal_connect(viewer.application, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer data) { build_window(*static_cast<Viewer*>(data)); }),
                     &viewer);
    g_signal_connect(viewer.application, "open",
                     G_CALLBACK(+[](GApplication*, GFile** files, int count, const char*, gpointer data) {
                         auto& v = *static_cast<Viewer*>(data);
                         build_window(v);
                         for (int i = 0; i < count; ++i) {
                             if (char* path = g_file_get_path(files[i])) {
                                 open_photo(v, path);
                                 g_free(path);
                             }
                         }
                     }),
                     &viewer);
    const int status =
        g_application_run(G_APPLICATION(viewer.application), static_cast<int>(arguments.size()), arguments.data());
    g_object_unref(viewer.application);
    the_viewer = nullptr;
    return status;
}
