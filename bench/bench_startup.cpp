// Start-up: the time from starting a process to the main window shown,
// median of five, measured two ways.
//
//   startup_first_paint  This program re-runs itself in a child that does
//       what the program's main does (QApplication, the title, CreateForms,
//       ShowMainWindow), on the offscreen platform with a fresh home; the
//       time runs from just before exec to the main window's first paint.
//   startup_x11_mapped   The program itself, build/pelnor unchanged, on an
//       X server of its own (Xvfb) with a fresh home; the time runs from
//       just before exec to the X server reporting its window mapped
//       (MapNotify on the root window), which is when it is shown. The
//       first paint follows the map.
//
// It prints `name value unit` lines and never fails on a figure.
#include "BenchSupport.h"
#include "app/Startup.h"
#include "app/Globals.h"
#include "app/Unit1.h"

#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The child: the program's start, up to the first paint of the main window.
int Child(int argc, char **argv, int64_t startNs)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ランキング登録"));
    struct FirstPaint : QObject {
        int64_t start;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (o == MenuForm && e->type() == QEvent::Paint) {
                std::printf("%.6f\n", (NowNs() - start) / 1e9);
                std::fflush(stdout);
                std::_Exit(0);
            }
            return false;
        }
    } filter;
    filter.start = startNs;
    app.installEventFilter(&filter);
    CreateForms();
    ShowMainWindow();
    return app.exec();
}

// Runs argv with the environment changes, stdout into a pipe; returns the
// child and the pipe's reading end.
pid_t Spawn(const std::vector<std::string> &args, const std::vector<std::pair<std::string, std::string>> &env,
            int &out)
{
    int p[2];
    if (::pipe(p) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(p[1], 1);
        ::close(p[0]);
        ::close(p[1]);
        for (const auto &[k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char *> a;
        for (const std::string &s : args)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    ::close(p[1]);
    out = p[0];
    return pid;
}

double FirstPaint(const std::string &self)
{
    QTemporaryDir home;
    const std::string h = home.path().toStdString();
    int out = -1;
    const int64_t t0 = NowNs();
    const pid_t pid = Spawn({self, "--child", std::to_string(t0)},
                            {{"HOME", h}, {"XDG_CONFIG_HOME", h + "/.config"}, {"QT_QPA_PLATFORM", "offscreen"}}, out);
    char buf[64] = {};
    pollfd p {out, POLLIN, 0};
    double secs = -1;
    if (::poll(&p, 1, 30000) == 1 && ::read(out, buf, sizeof buf - 1) > 0)
        secs = std::atof(buf);
    ::close(out);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return secs;
}

// Times build/pelnor to its first window mapped on the X server display.
double Mapped(const std::string &pelnor, const std::string &display)
{
    xcb_connection_t *c = xcb_connect(display.c_str(), nullptr);
    if (!c || xcb_connection_has_error(c))
        return -1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // the mask is in force
    QTemporaryDir home;
    const std::string h = home.path().toStdString();
    int out = -1;
    const int64_t t0 = NowNs();
    const pid_t pid = Spawn({pelnor},
                            {{"HOME", h}, {"XDG_CONFIG_HOME", h + "/.config"}, {"DISPLAY", display},
                             {"QT_QPA_PLATFORM", "xcb"}},
                            out);
    double secs = -1;
    const int xfd = xcb_get_file_descriptor(c);
    while (secs < 0) {
        pollfd p {xfd, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1)
            break;
        const int64_t t = NowNs();
        while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY && secs < 0)
                secs = (t - t0) / 1e9;
            free(e);
        }
        if (xcb_connection_has_error(c))
            break;
    }
    ::close(out);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    xcb_disconnect(c);
    return secs;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--child")
        return Child(argc, argv, std::atoll(argv[2]));
    const std::string self = "/proc/self/exe";
    char exe[4096] = {};
    if (::readlink(self.c_str(), exe, sizeof exe - 1) <= 0)
        return 1;

    std::vector<double> paint;
    for (int i = 0; i < 5; ++i)
        paint.push_back(FirstPaint(exe));
    Print("startup_first_paint_median", Median(paint), "s");
    Print("startup_first_paint_worst", Worst(paint), "s");

    // An X server of our own on a free display number.
    int display = 90;
    while (display < 200 && ::access(("/tmp/.X11-unix/X" + std::to_string(display)).c_str(), F_OK) == 0)
        ++display;
    const std::string name = ":" + std::to_string(display);
    int out = -1;
    const pid_t xvfb = Spawn({"/usr/bin/Xvfb", name, "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, {}, out);
    xcb_connection_t *probe = nullptr;
    for (int i = 0; i < 100; ++i) {
        ::usleep(50000);
        probe = xcb_connect(name.c_str(), nullptr);
        if (!xcb_connection_has_error(probe))
            break;
        xcb_disconnect(probe);
        probe = nullptr;
    }
    if (probe) {
        xcb_disconnect(probe);
        std::vector<double> mapped;
        for (int i = 0; i < 5; ++i)
            mapped.push_back(Mapped(PELNOR_PROGRAM, name));
        Print("startup_x11_mapped_median", Median(mapped), "s");
        Print("startup_x11_mapped_worst", Worst(mapped), "s");
    } else {
        std::fprintf(stderr, "Xvfb did not start: no figure for the program on X11\n");
    }
    ::close(out);
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    return 0;
}
