/*
 * Runs a private Xvfb and drives the programs on it through short-lived command-line X clients.
 * start() must succeed first: it stores the display number the server reports, and env() hands
 * that number to every program started through launch() or run(). The query and input methods all
 * go through run(), which turns a failed client into an empty optional. Waiting is polling:
 * wait_until() repeats a condition, usually a fresh window search, until it holds or time runs
 * out.
 */
#include "testsupport/x11_session.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>

namespace testsupport {

bool on_path(const char* program) {
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so even a timeout of 0 gets one look. Time spent
    // inside the condition counts too, and a slow last look can overrun the limit.
    while (!condition()) {
        if (clock.elapsed() >= timeout_ms) return false;
        QThread::msleep(100);
    }
    return true;
}

void end_process(QProcess& process) {
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

ProcessReaper::~ProcessReaper() {
    end_process(process);
}

bool X11Session::start() {
    // A server that reported its number but cannot be reached is replaced by
    // a fresh one rather than failing the test on the first window it waits for.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A server that failed to start is not probed. Either failure leads to stop_server(),
        // because QProcess refuses to start again while its process is still running.
        if (start_server() && reachable()) return true;
        stop_server();
    }
    return false;
}

bool X11Session::start_server() {
    const QString screen = QString("%1x%2x24").arg(screen_.width()).arg(screen_.height());
    // A failed attempt must not leave the previous server's number behind.
    display_.clear();
    // -noreset: the server keeps its state when its last client leaves, so a
    // program connecting just as an X client of the test ends meets a server
    // that is up, not one being torn down and built again.
    xvfb_.start("Xvfb",
                {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
    if (!xvfb_.waitForStarted(5000)) return false;
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    // The number may arrive in pieces, so reading goes on until the newline: "9" followed by "9\n"
    // gives display ":99". Waiting in 500 ms slices lets an early exit of the server be noticed.
    while (!out.contains('\n') && clock.elapsed() < 15000) {
        xvfb_.waitForReadyRead(500);
        out += xvfb_.readAllStandardOutput();
        if (xvfb_.state() == QProcess::NotRunning) return false;
    }
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok) return false;
    display_ = QString(":%1").arg(number);
    return true;
}

bool X11Session::reachable() const {
    return wait_until([&] { return run("xdotool", {"getdisplaygeometry"}).has_value(); }, 5000);
}

void X11Session::stop_server() {
    // The error output is saved here because the next start() of the same QProcess clears its
    // buffers. The second read picks up what arrived while the process was ending.
    log_ += xvfb_.readAllStandardError();
    end_process(xvfb_);
    log_ += xvfb_.readAllStandardError();
}

X11Session::~X11Session() {
    // This body runs before the members are destroyed, so the server has not yet been killed by
    // reap_xvfb_ and its state is still worth reporting.
    if (::testing::Test::HasFailure()) {
        const bool running = xvfb_.state() == QProcess::Running;
        log_ += xvfb_.readAllStandardError();
        std::fprintf(stderr, "X server %s (%s):\n%s\n", qPrintable(display_),
                     running ? "still running" : "no longer running", log_.constData());
    }
}

QProcessEnvironment X11Session::env() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    env.insert("QT_QPA_PLATFORM", "xcb");
    // Without this, a program that prefers Wayland could open on the desktop session instead of
    // this display.
    env.remove("WAYLAND_DISPLAY");
    // Sanitized builds: the same suppressions as the sanitized test run itself.
    env.insert("LSAN_OPTIONS",
               QStringLiteral("suppressions=" PROJECT_SOURCE_ROOT "/tools/lsan.supp"));
    return env;
}

bool X11Session::launch(QProcess& process, const QString& program, const QStringList& args) const {
    process.setProcessEnvironment(env());
    // Only the error channel is forwarded; standard output stays readable through the QProcess.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    return process.waitForStarted(5000);
}

std::optional<QString> X11Session::run(const QString& program, const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(env());
    p.start(program, args);
    // A program that cannot start, takes over 15 seconds, crashes or exits nonzero gives the same
    // empty result. The kill matters for the timeout, where the client is still running.
    if (!p.waitForFinished(15000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

QStringList X11Session::windows(const QString& title_regex) const {
    // xdotool ends with 1 when nothing matches: that is no window, not a failure.
    return run("xdotool", {"search", "--onlyvisible", "--name", title_regex})
        .value_or(QString())
        .split('\n', Qt::SkipEmptyParts);
}

QString X11Session::find_window(const QString& title_regex, int timeout_ms) const {
    const QStringList found = wait_for_windows(title_regex, 1, timeout_ms);
    return found.isEmpty() ? QString() : found.first();
}

QStringList X11Session::wait_for_windows(const QString& title_regex, int count,
                                         int timeout_ms) const {
    QStringList found;
    // Each look replaces the list, so after a timeout the result is what the last search saw.
    wait_until(
        [&] {
            found = windows(title_regex);
            return found.size() >= count;
        },
        timeout_ms);
    return found;
}

bool X11Session::wait_until_gone(const QString& title_regex, int timeout_ms) const {
    return wait_until([&] { return windows(title_regex).isEmpty(); }, timeout_ms);
}

QString X11Session::title(const QString& id) const {
    return run("xdotool", {"getwindowname", id}).value_or("");
}

QSize X11Session::window_size(const QString& id) const {
    const auto shell = run("xdotool", {"getwindowgeometry", "--shell", id});
    // Failure gives an invalid QSize, unlike a 0 by 0 size, which means the lines were absent or
    // unreadable.
    if (!shell) return {};
    int w = 0, h = 0;
    for (const QString& line : shell->split('\n')) {
        // The value starts after the prefix: "WIDTH=800" loses 6 characters and gives 800.
        if (line.startsWith("WIDTH=")) w = line.mid(6).toInt();
        if (line.startsWith("HEIGHT=")) h = line.mid(7).toInt();
    }
    return QSize(w, h);
}

bool X11Session::click(const QString& window, QPoint at) const {
    // Moving and clicking are chained in one xdotool call, with the point counted from the
    // window's top left corner.
    return run("xdotool", {"mousemove", "--window", window, QString::number(at.x()),
                           QString::number(at.y()), "click", "1"})
        .has_value();
}

bool X11Session::key(const QString& keys, const QString& window) const {
    QStringList args{"key"};
    // The option has to precede the key names, as in "key --window ID Return".
    if (!window.isEmpty()) args << "--window" << window;
    return run("xdotool", args << keys).has_value();
}

bool X11Session::focus(const QString& id) const {
    if (!run("xdotool", {"windowfocus", id})) return false;
    // xdotool returns without waiting for the focus change, so keys sent at once could miss the
    // window.
    QThread::msleep(200);
    return true;
}

bool X11Session::screenshot(const QString& path) const {
    return run("import", {"-window", "root", path}).has_value();
}

}  // namespace testsupport
