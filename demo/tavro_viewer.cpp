// The reference host: a GTK 4 photo viewer that loads libTavroVision with
// dlopen and runs on GTK's own main loop. Each photo shows with its face
// count, its focus point and two smart crops (square and 16:9) centred on
// it; a file that cannot be shown gets a row that says why. "Pick colour"
// shows the picked colour, its values in the display's space and in sRGB,
// the space's name and where the pick lay. What it shows of each photo and
// pick also goes to standard output, one line each.
#include <gtk/gtk.h>
#include <vips/vips.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "failure_cause.h"
#include "loaded_library.h"
#include "photo_row.h"
#include "pick_words.h"
#include "stderr_capture.h"

namespace {

using Library = tavro::demo::LoadedLibrary;
using tavro::demo::DesktopSession;
using tavro::viewer::Photo;

// The state of the one window. main holds it on its stack, and its address is the user data of the
// actions, signals and draw callbacks, so it must neither move nor end before the application
// does. The widget pointers are borrowed from GTK's widget tree.
struct Viewer {
    std::unique_ptr<Library> library;
    GtkApplication* application = nullptr;
    GtkWindow* window = nullptr;
    GtkWidget* scroller = nullptr;
    GtkWidget* photos = nullptr;
    GtkWidget* menu_button = nullptr;
    GtkWidget* swatch = nullptr;
    GtkWidget* pick_values = nullptr;
    double swatch_rgb[3] = {0, 0, 0};
    // False until the first colour is picked; draw_swatch shows a neutral tint meanwhile.
    bool swatch_set = false;
    DesktopSession pick_session = DesktopSession::none;
    GtkWidget* scroll_target = nullptr;  // a row added with Open…, shown once it is laid out
    // The id of the running tick callback, or 0 when there is none.
    guint scroll_tick = 0;
    int scroll_frames = 0;
    // Rows, draw callbacks and running searches hold plain Photo pointers. Each Photo has its own
    // allocation, so they stay valid when the vector grows.
    std::vector<std::unique_ptr<Photo>> open_photos;
};

// The library's callback carries no context; the viewer is one per process
// and the callback runs on the main thread.
Viewer* the_viewer = nullptr;

// The face search runs on a worker thread: it is synchronous and may take a
// while on a large photo.
struct FocusJob {
    // Borrowed from the viewer. The path below is a copy, so the worker thread works on the job
    // alone and never touches the Photo, which the main thread is drawing from.
    Library* library;
    std::string path;
    int faces = 0;
    double x = 0.5, y = 0.5;
    std::string problem = {};
};

// Runs on a GTask worker thread, so it must not call GTK. Its results go into the job, which
// show_focus reads once the task has returned.
void find_focus(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<FocusJob*>(data);
    // The library's line on a -2 says whether the photo or the library
    // failed; the row tells the photographer which. The capture serialises
    // the calls (standard error is one for the process).
    tavro::demo::StderrCapture capture;
    job->faces = job->library->face_focus(job->path.c_str(), &job->x, &job->y);
    // Ending the capture here restores standard error and lets the next search go ahead before the
    // failure is looked into.
    const std::string library_said = capture.finish();
    if (job->faces == -2) {
        job->problem = tavro::demo::failure_advice(tavro::demo::failure_cause(library_said, job->path));
    }
    // The value itself is not used; returning it is what schedules show_focus.
    g_task_return_boolean(task, TRUE);
}

// GTask calls this in the main context where the task was created, so the Photo and its widgets
// can be changed here.
void show_focus(GObject*, GAsyncResult* result, gpointer data) {
    auto* photo = static_cast<Photo*>(data);
    auto* job = static_cast<FocusJob*>(g_task_get_task_data(G_TASK(result)));
    photo->faces = job->faces;
    photo->search_problem = job->problem;
    // Without a face the focus keeps its default (0.5, 0.5), so the crops stay centred and the
    // line printed below says 0.500 0.500.
    if (job->faces > 0) {
        photo->focus_x = job->x;
        photo->focus_y = job->y;
    }
    show_faces(*photo);
    std::printf("photo %s faces %d focus %.3f %.3f\n", photo->path.c_str(), photo->faces, photo->focus_x,
                photo->focus_y);
    std::fflush(stdout);
}

// Scrolls to the row waiting to be shown once a layout has placed it; a
// frame clock's tick comes after the previous frame's layout.
gboolean scroll_to_target(GtkWidget*, GdkFrameClock*, gpointer data) {
    auto& viewer = *static_cast<Viewer*>(data);
    graphene_point_t top;
    const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(viewer.scroller));
    // Three things must hold: the row has a height, its place within the list is known, and the
    // scroll range has grown to include it. A row at 900 that is 260 high needs an upper bound of
    // at least 1160; before that, the adjustment would clamp the value too early.
    const bool placed = viewer.scroll_target && gtk_widget_get_height(viewer.scroll_target) > 0 &&
                        gtk_widget_compute_point(viewer.scroll_target, viewer.photos, &origin, &top) &&
                        gtk_adjustment_get_upper(vertical) >= top.y + gtk_widget_get_height(viewer.scroll_target);
    // Tries again on the next frame, and gives up at the 120th, about two seconds at 60 frames a
    // second, so that a row that is never laid out does not keep the callback running.
    if (!placed && ++viewer.scroll_frames < 120) return G_SOURCE_CONTINUE;
    if (placed) {
        // The new row at the top, or as far as the rows below it allow.
        const double last = gtk_adjustment_get_upper(vertical) - gtk_adjustment_get_page_size(vertical);
        // With an upper bound of 1160 and a page of 500 the last position is 660, so a row at 900
        // shows lower down instead of at the top.
        gtk_adjustment_set_value(vertical, std::min<double>(top.y, last));
    }
    viewer.scroll_target = nullptr;
    // Returning G_SOURCE_REMOVE ends the callback; clearing the id lets scroll_to add a new one.
    viewer.scroll_tick = 0;
    return G_SOURCE_REMOVE;
}

// If a callback is still waiting for an earlier row, it is kept, and takes over the new target
// with a fresh frame count.
void scroll_to(Viewer& viewer, GtkWidget* row) {
    viewer.scroll_target = row;
    viewer.scroll_frames = 0;
    if (viewer.scroll_tick == 0) {
        viewer.scroll_tick = gtk_widget_add_tick_callback(viewer.scroller, scroll_to_target, &viewer, nullptr);
    }
}

// Adds a row for `path`; returns it.
GtkWidget* open_photo(Viewer& viewer, const std::string& path) {
    // The Photo is loaded first, then given its row, then handed to a search. Decoding happens
    // here on the main thread; only the face search is moved off it.
    auto photo = std::make_unique<Photo>();
    photo->path = path;
    load_photo(*photo);
    build_photo_row(*photo);
    gtk_box_append(GTK_BOX(viewer.photos), photo->row);
    GtkWidget* row = photo->row;
    if (!photo->pixels) {
        std::printf("photo %s unreadable: %s\n", path.c_str(), photo->problem.c_str());
        std::fflush(stdout);
    }
    // Asked of the file, not of the pixels: a photo the viewer cannot show may still get a face
    // count from the library.
    if (photo->searchable) {
        auto* job = new FocusJob{viewer.library.get(), path};
        // The callback gets the Photo's plain address. Moving the unique_ptr into open_photos
        // below does not move the Photo, so the address stays good.
        GTask* task = g_task_new(nullptr, nullptr, show_focus, photo.get());
        // The task owns the job and deletes it when the task itself is freed, after show_focus has
        // used it.
        g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<FocusJob*>(data); });
        g_task_run_in_thread(task, find_focus);
        // The running task holds its own reference, so this one can go at once.
        g_object_unref(task);
    }
    viewer.open_photos.push_back(std::move(photo));
    return row;
}

// The pick's words in bold, escaped for the label's markup.
std::string bold(const std::string& words) {
    char* escaped = g_markup_escape_text(words.c_str(), -1);
    std::string text = std::string("<b>") + escaped + "</b>";
    g_free(escaped);
    return text;
}

// Receives the end of a pick, finds the viewer through the_viewer, and updates the label and
// swatch before printing the line.
void show_pick(double native_red, double native_green, double native_blue, double srgb_red, double srgb_green,
               double srgb_blue, int32_t status, const char* space) {
    Viewer& viewer = *the_viewer;
    const std::string outcome =
        bold(tavro::demo::pick_outcome(status, space, viewer.pick_session, "this viewer's own window"));
    char text[512];
    // Without a colour only the label changes; the swatch keeps the last colour picked.
    if (status == PICK_NONE) {
        std::snprintf(text, sizeof text, "%s", outcome.c_str());
    } else {
        // The name goes into markup, so it is escaped there; the line printed below gives it as
        // received.
        char* escaped_space = g_markup_escape_text(space, -1);
        std::snprintf(text, sizeof text, "%s\nnative (%s): %.3f  %.3f  %.3f\nsRGB: %.3f  %.3f  %.3f  (#%02x%02x%02x)",
                      outcome.c_str(), escaped_space, native_red, native_green, native_blue, srgb_red,
                      srgb_green, srgb_blue, static_cast<unsigned>(CLAMP(srgb_red, 0, 1) * 255 + 0.5),
                      static_cast<unsigned>(CLAMP(srgb_green, 0, 1) * 255 + 0.5),
                      static_cast<unsigned>(CLAMP(srgb_blue, 0, 1) * 255 + 0.5));
        g_free(escaped_space);
        // Stored as received and clamped only when drawn. The text likewise shows the true value:
        // a red of 1.2 reads 1.200, while its hex digits are ff.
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

// Serves the header button, the menu item and Ctrl+K, which all activate the same action.
void start_pick(GSimpleAction*, GVariant*, gpointer data) {
    auto& viewer = *static_cast<Viewer*>(data);
    // A pick needs the pointer to itself: an open menu or popover holds it,
    // so close them first, or the pick ends as a cancel while the click goes
    // to the menu.
    gtk_menu_button_popdown(GTK_MENU_BUTTON(viewer.menu_button));
    // The words around the pick follow the session: X11's crosshair, or the
    // desktop's own picker on Wayland, which tells no position.
    viewer.pick_session = tavro::demo::desktop_session();
    // Returns without waiting for the user; show_pick replaces the label's text when the pick
    // ends. The session is stored before this call because show_pick words its outcome by it.
    const int32_t started = viewer.library->sample_color(show_pick);
    // 1 means that the pick is open, 0 that another one is; any other value is shown as the
    // failure it is.
    const std::string words = started == 1   ? tavro::demo::pick_prompt(viewer.pick_session)
                              : started == 0 ? "a pick is already open"
                                             : "the pick could not start (tavro_sample_color returned " +
                                                   std::to_string(started) + ")";
    gtk_label_set_markup(GTK_LABEL(viewer.pick_values), bold(words).c_str());
}

// Runs at every redraw, so show_pick only has to store a colour and queue one.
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

// Opens each chosen file in the order the dialog lists them. Any answer other than accept only
// releases the dialog.
void chose_files(GtkNativeDialog* dialog, int response, gpointer data) {
    auto& viewer = *static_cast<Viewer*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        GtkWidget* first = nullptr;
        for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
            auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
            // The path is null for a file that has none on the local system, and such a file is
            // skipped.
            if (char* path = g_file_get_path(file)) {
                GtkWidget* row = open_photo(viewer, path);
                if (!first) first = row;
                g_free(path);
            }
            g_object_unref(file);
        }
        // The new photos land below the others: bring the first into view.
        if (first) scroll_to(viewer, first);
        g_object_unref(files);
    }
    // Drops the reference that choose_files left in place to keep the dialog alive until its
    // answer.
    g_object_unref(dialog);
}

void choose_files(GSimpleAction*, GVariant*, gpointer data) {
    auto& viewer = *static_cast<Viewer*>(data);
    // A native dialog is not a widget in the window's tree, so nothing else owns it: the reference
    // made here lives on until chose_files releases it.
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Open photos", viewer.window, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    GtkFileFilter* images = gtk_file_filter_new();
    gtk_file_filter_set_name(images, "Photos");
    gtk_file_filter_add_pixbuf_formats(images);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), images);
    // The chooser holds its own reference to the filter.
    g_object_unref(images);
    g_signal_connect(dialog, "response", G_CALLBACK(chose_files), &viewer);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Both "activate" and "open" lead here, so a second call must do nothing: a new window would
// replace the pointers that the existing rows and callbacks rely on.
void build_window(Viewer& viewer) {
    if (viewer.window) return;
    // A window tied to the application resolves the "app." action names used below, and keeps
    // g_application_run going until it is closed.
    viewer.window = GTK_WINDOW(gtk_application_window_new(viewer.application));
    gtk_window_set_title(viewer.window, "Tavro Viewer");
    gtk_window_set_default_size(viewer.window, 820, 600);

    GtkWidget* header = gtk_header_bar_new();
    GtkWidget* open = gtk_button_new_with_mnemonic("_Open…");
    // The button has no click handler; it activates the action of that name from add_actions, as
    // the menu and the shortcuts do.
    gtk_actionable_set_action_name(GTK_ACTIONABLE(open), "app.open");
    GtkWidget* pick = gtk_button_new_with_mnemonic("_Pick colour");
    gtk_actionable_set_action_name(GTK_ACTIONABLE(pick), "app.pick");
    GMenu* menu = g_menu_new();
    g_menu_append(menu, "Open photos…", "app.open");
    g_menu_append(menu, "Pick colour", "app.pick");
    g_menu_append(menu, "Quit", "app.quit");
    // Kept in the viewer because start_pick has to close its popover.
    viewer.menu_button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(viewer.menu_button), "open-menu-symbolic");
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(viewer.menu_button), G_MENU_MODEL(menu));
    g_object_unref(menu);
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header), open);
    // Children packed at the end go from the edge inwards, so the menu button is outermost and the
    // pick button stands beside it.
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

    // open_photo appends rows to this box, and scroll_to_target measures their positions against
    // it.
    viewer.photos = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_margin_bottom(viewer.photos, 12);
    viewer.scroller = gtk_scrolled_window_new();
    // Gives the list all the height that the pick bar leaves.
    gtk_widget_set_vexpand(viewer.scroller, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(viewer.scroller), viewer.photos);
    gtk_box_append(GTK_BOX(content), viewer.scroller);
    gtk_window_set_child(viewer.window, content);
    gtk_window_present(viewer.window);
}

// Each callback gets the viewer as its data. The entry table can be a local, since GLib makes its
// own action objects from it.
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
    // Shortcut lists end with a null pointer, which is how GTK finds their length.
    const char* open_keys[] = {"<Control>o", nullptr};
    const char* pick_keys[] = {"<Control>k", nullptr};
    const char* quit_keys[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(viewer.application, "app.open", open_keys);
    gtk_application_set_accels_for_action(viewer.application, "app.pick", pick_keys);
    gtk_application_set_accels_for_action(viewer.application, "app.quit", quit_keys);
}

}  // namespace

// Printed before libvips, the library or GTK is started, so asking for help needs none of them.
// The options and exit statuses named here have to be kept in step with main.
constexpr const char* kHelp =
    "tavro_viewer: a GTK 4 photo viewer that runs libTavroVision as a host\n"
    "application does: it loads the library with dlopen, shows each photo with\n"
    "its faces and the point they are centred at, and two crops (square and\n"
    "16:9) around that point; Pick colour (Ctrl+K) reads any point of the screen.\n"
    "\n"
    "usage: tavro_viewer [--library FILE] [FILE...]\n"
    "\n"
    "  FILE            photos to show; more can be opened with Open... (Ctrl+O)\n"
    "  --library FILE  load FILE instead of the library built beside this program,\n"
    "                  or else the installed libTavroVision.so.0\n"
    "  -h, --help      print this text\n"
    "\n"
    "Each photo's line also goes to standard output (\"photo PATH faces N focus X Y\"),\n"
    "and each pick's (\"pick STATUS R G B R G B SPACE\"). Exit status: 0, or 1 when the\n"
    "library did not load, 2 for a wrong command line.\n";

// Parses the options, starts libvips, loads the library, then runs the application; each failure
// on the way returns before a window exists.
int main(int argc, char** argv) {
    // The viewer's own options; the files go to GApplication's "open".
    std::string library_file;
    // What GApplication gets to see: the program's name and the files. For "tavro_viewer --library
    // x.so a.jpg" it holds the name and a.jpg, as GApplication would reject --library as unknown.
    std::vector<char*> arguments{argv[0]};
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An empty argument and a lone "-" count as files, not as options.
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            arguments.push_back(argv[i]);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--library" && i + 1 < argc) {
            // Steps over the option's value. A --library at the very end has none, and falls
            // through to the error below.
            library_file = argv[++i];
        } else {
            // The temporary string behind c_str() lives until the end of this statement, long
            // enough for fprintf.
            std::fprintf(stderr, "tavro_viewer: %s (tavro_viewer --help tells more)\n",
                         arg == "--library" ? "--library needs a library file" : ("unknown option " + arg).c_str());
            return 2;
        }
    }
    // libvips shows the photos GTK's loaders cannot read.
    if (VIPS_INIT(argv[0])) {
        std::fprintf(stderr, "tavro_viewer: libvips did not start: %s", vips_error_buffer());
        return 1;
    }
    Viewer viewer;
    viewer.library = std::make_unique<Library>(library_file);
    if (!viewer.library->loaded()) {
        std::fprintf(stderr, "tavro_viewer: %s\n", viewer.library->error().c_str());
        return 1;
    }
    // Set before the application runs, and so before any action can start a pick whose callback
    // needs it.
    the_viewer = &viewer;
    // With HANDLES_OPEN, files on the command line arrive through "open", and "activate" comes
    // when there are none. NON_UNIQUE keeps the files in this process instead of passing them to a
    // viewer already running.
    viewer.application = gtk_application_new("org.tavro.Viewer",
                                             static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                                                            G_APPLICATION_NON_UNIQUE));
    add_actions(viewer);
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    g_signal_connect(viewer.application, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer data) { build_window(*static_cast<Viewer*>(data)); }),
                     &viewer);
    g_signal_connect(viewer.application, "open",
                     G_CALLBACK(+[](GApplication*, GFile** files, int count, const char*, gpointer data) {
                         auto& v = *static_cast<Viewer*>(data);
                         // The window comes first, because open_photo appends to the list that it
                         // creates.
                         build_window(v);
                         for (int i = 0; i < count; ++i) {
                             if (char* path = g_file_get_path(files[i])) {
                                 open_photo(v, path);
                                 g_free(path);
                             }
                         }
                     }),
                     &viewer);
    // Blocks until the last window closes or the quit action runs, with `viewer` and the argument
    // pointers alive throughout.
    const int status =
        g_application_run(G_APPLICATION(viewer.application), static_cast<int>(arguments.size()), arguments.data());
    g_object_unref(viewer.application);
    the_viewer = nullptr;
    return status;
}
