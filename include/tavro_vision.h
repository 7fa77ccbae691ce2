/*
 * libTavroVision: face focus and screen colour sampling for a host application.
 *
 * The library is loaded into the host's own process. Everything crosses this
 * boundary as plain C values: 32-bit result codes, doubles written through
 * pointers and one callback. Negative results are refusals or failures; zero
 * and positive results are outcomes.
 */
#ifndef TAVRO_VISION_H
#define TAVRO_VISION_H

#include <stdint.h>

#if defined(TAVRO_VISION_BUILDING) && defined(__GNUC__)
#define TAVRO_API __attribute__((visibility("default")))
#else
#define TAVRO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Where a picked point lay; the status argument of tavro_color_callback. */
typedef int32_t PickOrigin;
#define PICK_NONE 0        /* no colour delivered: see the names below */
#define PICK_ELSEWHERE 1   /* not on a host window, or another process's window covers it */
#define PICK_HOST_WINDOW 2 /* on one of the host's windows, uncovered by another process */

/* The color_space_name of a pick with status PICK_NONE: why it has no colour. */
#define PICK_NAME_CANCEL ""                /* the user cancelled (Escape, or the desktop's own picker) */
#define PICK_NAME_UNREADABLE "unreadable"  /* a point was picked, its colour could not be read */
#define PICK_NAME_UNAVAILABLE "unavailable" /* no colour picker on this desktop, or it failed */

/*
 * Finds the faces in the image file at `path` (NUL-terminated UTF-8) and
 * computes their focus point: the area-weighted centre of the larger faces, in
 * normalized coordinates with the origin at the image's top-left corner.
 *
 * Returns:
 *   n > 0  n faces found (small ones included); *out_x then *out_y receive the
 *          focus point, each in 0..1.
 *   0      the image holds no face; the outputs are left untouched.
 *  -1      the file cannot be opened as an image, holds no image, or `path`
 *          is null or not valid UTF-8; the outputs are left untouched.
 *  -2      face detection failed (for example corrupt pixel data); one line
 *          "tavro_face_focus: Vision failed on <file name>: <reason>" goes to
 *          standard error; the outputs are left untouched.
 * A null out_x or out_y is not written.
 *
 * Threads: synchronous, on the caller's thread; any thread, any number at once.
 * Lifetimes: nothing is kept after the call returns.
 */
TAVRO_API int32_t tavro_face_focus(const char *path, double *out_x, double *out_y);

/*
 * The result of one colour pick. Called exactly once per pick that
 * tavro_sample_color started, on the main thread, from the host's main loop.
 *
 * native_*: the colour in the display's own colour space; srgb_*: the same
 * colour in sRGB. Components are as converted, not clamped (out-of-gamut
 * colours may lie below 0 or above 1).
 * status: a PickOrigin. PICK_NONE with all six components 0 means the pick
 * delivered no colour; color_space_name then tells why:
 *   ""             (PICK_NAME_CANCEL) the user cancelled: Escape, or the
 *                  cancel of the desktop's own picker;
 *   "unreadable"   (PICK_NAME_UNREADABLE) a point was picked but its colour
 *                  could not be read;
 *   "unavailable"  (PICK_NAME_UNAVAILABLE) the pick could not be offered or
 *                  ended for a reason that is not the user's: no display, no
 *                  usable desktop portal, a portal or D-Bus error, the portal
 *                  leaving the bus or giving up, the portal's time limit, a
 *                  grab another client refused, the X server lost or late
 *                  before the click. A host may say "no colour picker on
 *                  this desktop" and grey out its button; a later pick may
 *                  still succeed (a display that appears, a menu closed).
 * On X11 a window counts as far as it is seen: under a compositor, the
 * shadow that a client-side decorated window draws around itself and the
 * transparent edge of a popover or menu are not on it.
 * color_space_name: UTF-8, never null, valid only until the callback returns;
 * copy it to keep it.
 * The callback must not throw: a C++ exception thrown out of it stops at the
 * library, since only the main loop's C code lies beyond, and is dropped.
 */
typedef void (*tavro_color_callback)(double native_red, double native_green, double native_blue,
                                     double srgb_red, double srgb_green, double srgb_blue,
                                     int32_t status, const char *color_space_name);

/*
 * Opens the interactive colour picker; the user clicks a point or presses
 * Escape. On a Wayland session the desktop portal's picker is shown instead:
 * it reports an sRGB colour and no position, so a readable pick there always
 * has status PICK_ELSEWHERE, and a pick left unanswered for 5 minutes ends as
 * "unavailable". Without a usable desktop the pick ends at once, as
 * "unavailable". The desktop is found off the calling thread: this returns
 * within a millisecond whatever the display server or the bus does.
 * Returns at once, without waiting for the user:
 *   1   the pick has started; `callback` will be called once, later.
 *   0   a pick is already open; this `callback` is never called.
 *  -1   `callback` is null.
 *  -2   not called on the main thread (the process's initial thread).
 *  -3   the pick could not start, not even as "unavailable" (out of
 *       memory); this `callback` is never called. A pick that fails to
 *       start otherwise returns 1 and ends as "unavailable".
 *
 * On X11 the picker takes the pointer and the keyboard for itself (a grab).
 * A host that holds the pointer, as GTK and Qt do while a menu or a
 * popover with autohide is open, keeps it from the picker: the picker tries
 * again for 2 s, and the user's clicks in that time go to the menu (and may
 * run an item); then the pick ends as "unavailable". So close
 * menus and popovers before calling this (in GTK 4 gtk_popover_popdown, or
 * gtk_menu_button_popdown).
 *
 * Threads: main thread only. The callback runs on the main thread when GLib's
 * default main context next iterates there (GTK's main loop and Qt's GLib
 * event dispatcher do), never from inside this call but in the case below; a
 * host that blocks its main thread never receives it. The callback may start
 * a new pick.
 * A host whose main thread does not iterate GLib's default main context (Qt
 * without GLib or with QT_NO_GLIB=1, SDL, a loop of its own) calls
 *     g_main_context_iteration(NULL, FALSE);
 * from its own loop, for example from a 50 ms timer. Without it, a finished
 * pick waits until the next call of tavro_sample_color, which then calls that
 * pick's callback from inside the call, before it starts the new pick.
 * Lifetimes: after a result of 1 the host keeps `callback` callable until it
 * has been called.
 */
TAVRO_API int32_t tavro_sample_color(tavro_color_callback callback);

#ifdef __cplusplus
}
#endif

#endif /* TAVRO_VISION_H */
