// The setup program's file pass on a big disk set against a set a tenth its
// size, with the same number of files per disk, side by side in one run:
// repetitions are interleaved so that a busy machine slows both alike. The
// pass should take time in proportion to the files it copies; the ratio of
// the two medians shows how far it strays from that (10.0 is linear).
//
// Each run gets a fresh temporary home and Windows tree; every disk of the
// set lies in one media folder, so no disk is asked for. The list names the
// destinations in upper case and the files do not exist yet, so every name
// goes through the case-insensitive lookup of the install folder.
//
//   bench_setup [--files N] [--per-disk N] [--reps N]

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/prompter/testing/scripted_prompter.h"
#include "setup/forms/application.h"
#include "setup/wizard/mainform.h"
#include "setup/wizard/run_setup.h"

namespace {

struct Options {
    int files = 10000;
    int per_disk = 667;  // 10,000 files on 15 disks
    int reps = 3;
};

bool write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Seconds the Install click takes for a set of `files` files, or a negative
// number when the pass did not copy them all.
double run_pass(int files, int per_disk) {
    QTemporaryDir root;
    const QString home = root.path() + "/home";
    const QString media = root.path() + "/media/";
    QDir().mkpath(home);
    QDir().mkpath(media);
    qputenv("HOME", home.toUtf8());
    qputenv("WINEPREFIX", (home + "/.wine").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());

    const int disks = (files + per_disk - 1) / per_disk;
    QByteArray list =
        "[General]\nProgram=Bench\nDefaultDir=C:\\BENCH\\\nNumDisks=" + QByteArray::number(disks) +
        "\n";
    for (int d = 0; d < disks; ++d) {
        list += "[Disk" + QByteArray::number(d + 1) + "]\n";
        for (int i = d * per_disk; i < std::min(files, (d + 1) * per_disk); ++i) {
            const QByteArray name = "f" + QByteArray::number(i) + ".dat";
            if (!write(media + name, name)) return -1;
            list += name + "=i," + name.toUpper() + "\n";
        }
    }
    if (!write(media + "SETUP.LST", list)) return -1;

    platform::ScriptedPrompter prompter;
    tunersetup::TMainForm form(nullptr, false, media);
    for (int i = 0; i < 3; ++i) form.NextBtn->click();
    QElapsedTimer clock;
    clock.start();
    form.NextBtn->click();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const int copied = int(QDir(home + "/.wine/drive_c/BENCH").entryList(QDir::Files).size());
    if (copied != files || !prompter.messages().empty()) {
        std::fprintf(stderr, "the pass copied %d of %d files\n", copied, files);
        return -1;
    }
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--files")) o.files = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--per-disk")) o.per_disk = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--reps")) o.reps = std::atoi(argv[i + 1]);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tunersetup::Application().SetTitle(tunersetup::ApplicationTitle);

    const int small_files = o.files / 10;
    std::vector<double> big, small;
    for (int r = 0; r < o.reps; ++r) {
        const double s = run_pass(small_files, o.per_disk);
        const double b = run_pass(o.files, o.per_disk);
        if (s < 0 || b < 0) return 1;
        small.push_back(s);
        big.push_back(b);
        std::printf("rep %d: %d files %.3f s, %d files %.3f s\n", r + 1, small_files, s, o.files,
                    b);
    }
    std::printf("| set | files | disks | median s | files/s |\n|---|---:|---:|---:|---:|\n");
    for (const auto& [files, times] : {std::pair{small_files, small}, std::pair{o.files, big}})
        std::printf("| %s | %d | %d | %.3f | %.0f |\n", files == o.files ? "big" : "small", files,
                    (files + o.per_disk - 1) / o.per_disk, median(times), files / median(times));
    std::printf("ratio big/small: %.2f (linear: 10.0)\n", median(big) / median(small));
    return 0;
}
