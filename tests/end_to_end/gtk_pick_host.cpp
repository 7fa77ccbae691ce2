// A small GTK 4 host for the toolkit tests: client-side decorated windows in
// plain colours and a popover, picks on GTK's own main loop. Commands come on
// standard input, one a line; answers go to standard output:
//   window NAME       maps a host window; answers "window NAME XID"
//   popover           opens a popover from the first window's bottom button,
//                     without a grab; answers "popover XID"
//   menu              opens a menu-like popover there, which grabs the
//                     pointer as menus do; answers "menu XID"
//   pick              starts a pick; answers "picked STATUS R G B NAME" (sRGB
//                     components in 0..255, the space's name) when it is
//                     reported
//   close-and-pick    closes the popovers first, as a host should, then picks
//   quit
// "stranger" as the only argument makes it another process's window instead:
// one window, answered as "window stranger XID", and no commands.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pick_host_answers.h"
#include "tavro_vision.h"

namespace {

using tavro::test::answer;
using tavro::test::pick;

constexpr const char* kStyle =
    "window.first { background: #c83c28; }"
    "window.second { background: #28a050; }"
    "window.stranger { background: #e0c020; }"
    "popover.test > contents { background: #3070c0; }";

GtkApplication* application = nullptr;
GtkWidget* popover = nullptr;
GtkWidget* menu = nullptr;

unsigned long xid_of(GtkWidget* widget) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    return surface ? gdk_x11_surface_get_xid(surface) : 0;
}

// Answers with the widget's X window once it is mapped; the tester waits
// for it to be drawn.
void answer_when_mapped(GtkWidget* widget, const std::string& what) {
    g_signal_connect_data(
        widget, "map",
        G_CALLBACK(+[](GtkWidget* mapped, gpointer label) {
            answer(*static_cast<std::string*>(label) + " " + std::to_string(xid_of(mapped)));
        }),
        new std::string(what), [](gpointer label, GClosure*) { delete static_cast<std::string*>(label); },
        G_CONNECT_AFTER);
}

GtkWidget* open_window(const std::string& name) {
    GtkWidget* window = gtk_application_window_new(application);
    gtk_widget_add_css_class(window, name.c_str());
    gtk_window_set_title(GTK_WINDOW(window), name.c_str());
    // A header bar makes the decorations client-side, shadow included.
    gtk_window_set_titlebar(GTK_WINDOW(window), gtk_header_bar_new());
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    if (name == "first") {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* filler = gtk_label_new("");
        gtk_widget_set_vexpand(filler, TRUE);
        GtkWidget* button = gtk_button_new_with_label("Popover");
        gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(box), filler);
        gtk_box_append(GTK_BOX(box), button);
        gtk_window_set_child(GTK_WINDOW(window), box);
        popover = gtk_popover_new();
        gtk_widget_add_css_class(popover, "test");
        // Without autohide a popover takes no grab, so a pick can run while it is open.
        gtk_popover_set_autohide(GTK_POPOVER(popover), FALSE);
        GtkWidget* content = gtk_label_new("");
        gtk_widget_set_size_request(content, 160, 80);
        gtk_popover_set_child(GTK_POPOVER(popover), content);
        gtk_widget_set_parent(popover, button);
        answer_when_mapped(popover, "popover");
        menu = gtk_popover_new();
        gtk_popover_set_child(GTK_POPOVER(menu), gtk_label_new("a menu"));
        gtk_widget_set_parent(menu, button);
        answer_when_mapped(menu, "menu");
    }
    answer_when_mapped(window, "window " + name);
    gtk_window_present(GTK_WINDOW(window));
    return window;
}

void run_command(const std::string& line) {
    if (line.rfind("window ", 0) == 0) {
        open_window(line.substr(7));
    } else if (line == "popover" && popover) {
        gtk_popover_popup(GTK_POPOVER(popover));
    } else if (line == "menu" && menu) {
        gtk_popover_popup(GTK_POPOVER(menu));
    } else if (line == "pick") {
        pick();
    } else if (line == "close-and-pick") {
        if (popover) gtk_popover_popdown(GTK_POPOVER(popover));
        if (menu) gtk_popover_popdown(GTK_POPOVER(menu));
        pick();
    } else if (line == "quit") {
        g_application_quit(G_APPLICATION(application));
    }
}

gboolean read_commands(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* raw = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_application_quit(G_APPLICATION(application));
        return G_SOURCE_REMOVE;
    }
    std::string line(raw, length);
    g_free(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    run_command(line);
    return G_SOURCE_CONTINUE;
}

void activate(GtkApplication*, gpointer stranger) {
    GtkCssProvider* style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style, kStyle, -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(style),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(style);
    if (stranger) {
        open_window("stranger");
        return;
    }
    g_application_hold(G_APPLICATION(application));
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), read_commands, nullptr);
    g_io_channel_unref(input);
}

}  // namespace

int main(int argc, char** argv) {
    const bool stranger = argc > 1 && std::strcmp(argv[1], "stranger") == 0;
    application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), stranger ? application : nullptr);
    const int status = g_application_run(G_APPLICATION(application), 1, argv);
    g_object_unref(application);
    return status;
}
