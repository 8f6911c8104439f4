#pragma once

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace testsupport {

// Whether a program is on PATH (end-to-end tests skip without Xvfb and friends).
bool on_path(const char* program);

// Whether the condition holds within timeout_ms, looking every 100 ms (the
// conditions here start X clients, which should not be spawned in a tight loop).
bool wait_until(const std::function<bool()>& condition, int timeout_ms);

// Kills a process that is still running and waits for its end.
void end_process(QProcess& process);

// Ends a process that is still running when the test leaves, however it leaves.
struct ProcessReaper {
    QProcess& process;
    ~ProcessReaper();
};

// A private Xvfb for one test, and the X clients (xdotool, import) that drive
// and watch the programs started on it. There is no window manager: focus is
// given by hand.
class X11Session {
  public:
    explicit X11Session(QSize screen = QSize(1024, 768)) : screen_(screen) {}
    // When the test has failed, writes what the server said on its error output.
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // Starts Xvfb on a display number it picks itself and waits until an X
    // client gets through to it; false when no server comes up that answers.
    bool start();

    // The environment for programs on this display: this process's own as it is
    // now (a TempHome made after start() counts), with DISPLAY, the xcb platform,
    // and the sanitizer suppressions for what the X11 plugin's system libraries keep.
    QProcessEnvironment env() const;

    // Starts a program on this display, its errors going to the test's own.
    bool launch(QProcess& process, const QString& program, const QStringList& args = {}) const;

    // Runs an X client to its end; its standard output, or nothing on failure.
    std::optional<QString> run(const QString& program, const QStringList& args) const;

    // The ids of the visible windows whose title matches, as they are now.
    QStringList windows(const QString& title_regex) const;
    // The first visible window whose title matches, waiting up to timeout_ms.
    QString find_window(const QString& title_regex, int timeout_ms = 20000) const;
    // The matching windows once there are at least `count` of them (fewer on timeout).
    QStringList wait_for_windows(const QString& title_regex, int count,
                                 int timeout_ms = 10000) const;

    // Whether no visible window's title matches any more, waiting up to timeout_ms.
    bool wait_until_gone(const QString& title_regex, int timeout_ms = 10000) const;

    QString title(const QString& id) const;
    QSize window_size(const QString& id) const;
    bool click(const QString& window, QPoint at) const;
    // Keys in xdotool's names ("alt+n", "Return"), to one window or to the focus.
    bool key(const QString& keys, const QString& window = {}) const;
    // Gives the window the keyboard.
    bool focus(const QString& id) const;
    // The whole screen as a picture file.
    bool screenshot(const QString& path) const;

  private:
    bool start_server();
    bool reachable() const;
    void stop_server();

    QSize screen_;
    QProcess xvfb_;
    ProcessReaper reap_xvfb_{xvfb_};
    QString display_;
    QByteArray log_;  // the error output of servers already stopped
};

}  // namespace testsupport
