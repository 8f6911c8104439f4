// sornavi-batch as a user meets it after cmake --install into a prefix: the
// program finds its decoding module beside it, and bash-completion's own
// loader finds the completion script on the first completion, which offers
// options, their values and file names.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <string>

#include "testsupport/temp_env.h"

namespace {

constexpr char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

struct Installed {
    QTemporaryDir prefix;
    bool ok = false;
    Installed() {
        QProcess install;
        install.start("cmake", {"--install", qEnvironmentVariable("TEST_BINARY_DIR"), "--prefix",
                                prefix.path()});
        ok = install.waitForFinished(300000) && install.exitCode() == 0;
        if (!ok) ADD_FAILURE() << install.readAllStandardError().toStdString();
    }
};

// What bash completes for line (the cursor at its end) in folder, each offer
// quoted as bash's printf %q does ($'a\nb' for a name with a line break),
// sorted and joined by spaces, with HOME at folder and only bash-completion loaded and the prefix's
// bin and share where a user's PATH and XDG_DATA_DIRS would have them.
std::string complete(const Installed& installed, const QString& folder, const std::string& line) {
    const QString script = QStringLiteral(R"(
set -u
export LC_ALL=C
source %1 || exit 3
export XDG_DATA_DIRS="%2/share" PATH="%2/bin:$PATH"
line=$1
read -ra COMP_WORDS <<< "$line"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line COMP_POINT=${#line}
complete -p sornavi-batch >/dev/null 2>&1 && exit 4   # not loaded before it is needed
__load_completion sornavi-batch || exit 5
function=$(complete -p sornavi-batch | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
"$function" sornavi-batch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
((${#COMPREPLY[@]} == 0)) || printf '%q\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
)")
                               .arg(kBashCompletion, installed.prefix.path());
    QProcess bash;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", folder);
    bash.setProcessEnvironment(environment);
    bash.setWorkingDirectory(folder);
    bash.start("bash",
               {"--norc", "--noprofile", "-c", script, "complete", QString::fromStdString(line)});
    if (!bash.waitForFinished(60000) || bash.exitCode() != 0)
        return "(bash ended with " + std::to_string(bash.exitCode()) + ": " +
               bash.readAllStandardError().toStdString() + ")";
    return bash.readAllStandardOutput().toStdString();
}

// The installed program decodes a FLAC through the module installed beside
// it, and its MP3 is the one of the same samples as a WAV; both are proved
// through the MP3 module installed beside it.
TEST(SornaviBatchInstalled, FindsItsDecodingModuleBesideIt) {
    const Installed installed;
    ASSERT_TRUE(installed.ok);
    ASSERT_TRUE(QFile::exists(installed.prefix.filePath("bin/sornavi-decoding.so")));
    ASSERT_TRUE(QFile::exists(installed.prefix.filePath("bin/sornavi-mp3.so")));
    QTemporaryDir dir;
    for (const char* name : {"x.flac", "x.wav"})
        ASSERT_EQ(QProcess::execute("sox", {"-R", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                            dir.filePath(name), "synth", "0.5", "sine", "440"}),
                  0);
    QProcess batch;
    batch.setWorkingDirectory(dir.path());
    batch.start(installed.prefix.filePath("bin/sornavi-batch"),
                {"--quiet", "--verify", "x.flac", "x.wav"});
    ASSERT_TRUE(batch.waitForFinished(60000));
    EXPECT_EQ(batch.exitCode(), 0) << batch.readAllStandardError().toStdString();
    QFile flac(dir.filePath("x.flac.mp3")), wav(dir.filePath("x.wav.mp3"));
    ASSERT_TRUE(flac.open(QIODevice::ReadOnly) && wav.open(QIODevice::ReadOnly));
    const QByteArray from_flac = flac.readAll();
    EXPECT_GT(from_flac.size(), 0);
    EXPECT_TRUE(from_flac == wav.readAll());
}

TEST(SornaviBatchInstalled, BashCompletesOptionsTheirValuesAndFiles) {
    ASSERT_TRUE(QFile::exists(kBashCompletion)) << "bash-completion is not installed";
    const Installed installed;
    ASSERT_TRUE(installed.ok);
    ASSERT_TRUE(QFile::exists(
        installed.prefix.filePath("share/bash-completion/completions/sornavi-batch")));

    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Music/A");
    QDir(dir.path()).mkpath("New\nfolder");
    for (const char* name :
         {"a.wav", "b.flac", "notes.txt", "--odd.wav", "two\nlines.wav", ".hidden.wav", "[x].wav"})
        ASSERT_TRUE(testsupport::write_file(dir.filePath(name), "x"));

    struct Case {
        std::string line;
        std::string completions;
    };
    const Case cases[] = {
        {"sornavi-batch --mo", "--mode "},
        {"sornavi-batch --na", "--names "},
        {"sornavi-batch --re", "--replaygain "},
        {"sornavi-batch --output", "--output-dir "},
        {"sornavi-batch -m ", "dual joint mono stereo "},
        {"sornavi-batch --mode j", "joint "},
        {"sornavi-batch --mode=j", "joint "},
        {"sornavi-batch --names ", "append replace "},
        {"sornavi-batch --names=r", "replace "},
        {"sornavi-batch -b 1", "112 128 160 192 "},
        {"sornavi-batch -V ", "0 1 2 3 4 5 6 7 8 9 "},
        {"sornavi-batch -o ", "$'New\\nfolder' Music "},
        {"sornavi-batch -o Mu", "Music "},
        {"sornavi-batch -j ", ""},
        {"sornavi-batch ",
         "$'New\\nfolder' $'two\\nlines.wav' --odd.wav .hidden.wav Music \\[x\\].wav a.wav b.flac "
         "notes.txt "},
        {"sornavi-batch -k a", "a.wav "},
        {"sornavi-batch -- --", "--odd.wav "},
        // A name with a line break is one offer, not two; so is a folder's.
        {"sornavi-batch t", "$'two\\nlines.wav' "},
        {"sornavi-batch -o N", "$'New\\nfolder' "},
        {"sornavi-batch -- t", "$'two\\nlines.wav' "},
        // Hidden names, a leading ~ and characters a pattern would take.
        {"sornavi-batch .h", ".hidden.wav "},
        {"sornavi-batch ~/a", "\\~/a.wav "},
        {"sornavi-batch -o ~/M", "\\~/Music "},
        {"sornavi-batch [", "\\[x\\].wav "},
        {"sornavi-batch *", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(complete(installed, dir.path(), c.line), c.completions);
    }
    // Every option of --help is offered, and nothing that is none.
    const std::string all = " " + complete(installed, dir.path(), "sornavi-batch -");
    for (const char* option : {"-b ", "-V ", "-q ", "-m ", "-e ", "-o ", "-k ", "-j ", "-v ", "-h ",
                               "--abr ", "--info-tag ", "--skip-existing ", "--update ",
                               "--include-mp3 ", "--tags ", "--shard ", "--quiet ", "--version "})
        EXPECT_NE(all.find(std::string(" ") + option), std::string::npos) << option << "in" << all;
    EXPECT_EQ(all.find("-18"), std::string::npos) << all;
}

}  // namespace
