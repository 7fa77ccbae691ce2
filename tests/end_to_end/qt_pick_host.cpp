// A small Qt 6 Widgets host for the toolkit tests: plain-coloured windows, a
// menu, picks on Qt's own main loop. Qt iterates GLib's default main context
// through its GLib event dispatcher unless QT_NO_GLIB=1 is set, when its own
// loop leaves that context alone. Commands come on standard input, one a
// line; answers go to standard output:
//   (at start)        answers "ready DISPATCHER", the class name of Qt's
//                     event dispatcher
//   window NAME       maps a host window; answers "window NAME XID"
//   menu              opens a menu over the first window, which grabs the
//                     pointer and the keyboard as menus do; answers "menu XID"
//   pick              starts a pick; answers "picked STATUS R G B NAME" (sRGB
//                     components in 0..255, the space's name) when it is
//                     reported, or "refused RESULT" when it does not start
//   close-and-pick    closes the menu first, as a host should, then picks
//   iterate-glib      from now on iterates GLib's default main context every
//                     50 ms, as a host whose loop leaves it alone must
//   quit
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pick_host_answers.h"
#include "tavro_vision.h"

namespace {

using tavro::test::answer;
using tavro::test::pick;

const std::map<std::string, QColor> kColours = {
    {"first", QColor(0xc8, 0x3c, 0x28)},
    {"second", QColor(0x28, 0xa0, 0x50)},
};

class Host {
public:
    Host() : input_(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&input_, &QSocketNotifier::activated, [this] { read_input(); });
        glib_timer_.setInterval(50);
        QObject::connect(&glib_timer_, &QTimer::timeout, [] { g_main_context_iteration(nullptr, FALSE); });
        for (const char* item : {"Open", "Save", "Close"}) menu_.addAction(item);
    }

private:
    void read_input() {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            QApplication::quit();
            return;
        }
        pending_.append(chunk, static_cast<size_t>(got));
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            run_command(line);
        }
    }

    void run_command(const std::string& line) {
        if (line.rfind("window ", 0) == 0) {
            open_window(line.substr(7));
        } else if (line == "menu" && !windows_.empty()) {
            QWidget& first = *windows_.front();
            menu_.popup(first.mapToGlobal(QPoint(40, 40)));
            answer("menu " + std::to_string(menu_.winId()));
        } else if (line == "pick") {
            pick();
        } else if (line == "close-and-pick") {
            menu_.close();
            pick();
        } else if (line == "iterate-glib") {
            glib_timer_.start();
        } else if (line == "quit") {
            QApplication::quit();
        }
    }

    void open_window(const std::string& name) {
        auto window = std::make_unique<QWidget>();
        window->setWindowTitle(QString::fromStdString(name));
        QPalette palette = window->palette();
        const auto colour = kColours.find(name);
        palette.setColor(QPalette::Window, colour != kColours.end() ? colour->second : QColor(Qt::white));
        window->setPalette(palette);
        window->setAutoFillBackground(true);
        window->resize(300, 200);
        window->show();
        answer("window " + name + " " + std::to_string(window->winId()));
        windows_.push_back(std::move(window));
    }

    QSocketNotifier input_;
    QTimer glib_timer_;
    QMenu menu_{"menu"};
    std::vector<std::unique_ptr<QWidget>> windows_;
    std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Host host;
    answer(std::string("ready ") + QAbstractEventDispatcher::instance()->metaObject()->className());
    return application.exec();
}
