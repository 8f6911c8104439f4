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
// Three pairs are measured: the plain set; the same set with every entry
// sent to one of ten [SubDirs] folders (each entry looks its code up in the
// list); and a list of many Disk sections (the sections, not the files,
// grow: 100 files on the first disk, the other disks empty), which reads
// every section by name.
//
//   bench_setup [--files N] [--per-disk N] [--reps N]

#include <QApplication>
#include <QDir>
#include <QDirIterator>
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

enum class Shape { Plain, SubDirs, Sections };

int count_files(const QString& folder) {
    int n = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// Seconds the Install click takes for a set of `files` files (with Sections:
// a list of `files` Disk sections), or a negative number when the pass did
// not copy them all.
double run_pass(int files, int per_disk, Shape shape = Shape::Plain) {
    QTemporaryDir root;
    const QString home = root.path() + "/home";
    const QString media = root.path() + "/media/";
    QDir().mkpath(home);
    QDir().mkpath(media);
    qputenv("HOME", home.toUtf8());
    qputenv("WINEPREFIX", (home + "/.wine").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());

    const int sections = files;
    if (shape == Shape::Sections) files = 100;
    const int disks = shape == Shape::Sections ? sections : (files + per_disk - 1) / per_disk;
    if (shape == Shape::Sections) per_disk = files;
    QByteArray list =
        "[General]\nProgram=Bench\nDefaultDir=C:\\BENCH\\\nNumDisks=" + QByteArray::number(disks) +
        "\n";
    if (shape == Shape::SubDirs) {
        list += "[SubDirs]\n";
        // Upper-case codes: only the lower-case d, i, s and w are fixed.
        for (char c = 'A'; c < 'A' + 10; ++c) list += QByteArray(1, c) + "=SUB" + c + "\n";
    }
    for (int d = 0; d < disks; ++d) {
        list += "[Disk" + QByteArray::number(d + 1) + "]\n";
        for (int i = d * per_disk; i < std::min(files, (d + 1) * per_disk); ++i) {
            const QByteArray name = "f" + QByteArray::number(i) + ".dat";
            if (!write(media + name, name)) return -1;
            const char code = shape == Shape::SubDirs ? char('A' + i % 10) : 'i';
            list += name + '=' + code + ',' + name.toUpper() + "\n";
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
    const int copied = count_files(home + "/.wine/drive_c/BENCH");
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
    const struct {
        const char* name;
        Shape shape;
    } pairs[] = {{"files", Shape::Plain},
                 {"files with [SubDirs] codes", Shape::SubDirs},
                 {"Disk sections (100 files)", Shape::Sections}};
    std::printf("| set | size | median s | ratio to a tenth |\n|---|---:|---:|---:|\n");
    for (const auto& pair : pairs) {
        std::vector<double> big, small;
        for (int r = 0; r < o.reps; ++r) {
            const double s = run_pass(small_files, o.per_disk, pair.shape);
            const double b = run_pass(o.files, o.per_disk, pair.shape);
            if (s < 0 || b < 0) return 1;
            small.push_back(s);
            big.push_back(b);
            std::fprintf(stderr, "%s rep %d: %d %.3f s, %d %.3f s\n", pair.name, r + 1, small_files,
                         s, o.files, b);
        }
        std::printf("| %s | %d | %.3f | |\n", pair.name, small_files, median(small));
        std::printf("| %s | %d | %.3f | %.2f |\n", pair.name, o.files, median(big),
                    median(big) / median(small));
        std::fflush(stdout);
    }
    return 0;
}
