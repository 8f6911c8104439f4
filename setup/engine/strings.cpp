/*
 * Keeps the setup program's texts under their numbers and fills in their placeholders. The two
 * steps are separate: LoadStr returns a text with its "%s" marks still in it, and FormatStr
 * replaces them with the caller's arguments. The table is built on first use and only read
 * afterwards.
 */
#include "setup/engine/strings.h"

#include <map>

namespace tunersetup {

namespace {

// Three pages end on this line.
const char* const ToProceedNext = "To proceed, click Next.";

// Every text is the program's own and stays exactly as written.
const std::map<int, const char*>& Table() {
    // Built once, at the first call. A number entered twice would be dropped without any error, so
    // check that a new one is free.
    static const std::map<int, const char*> table = {
        {1, "Cannot open"},
        {2, "Are you sure to exit Setup now?"},
        {4, "Cannot Create target directory"},
        {5, ". Continue?"},
        {1000, "%s Setup"},
        {1001, "Welcome to %s"},
        {1002,
         "Welcome to %s Setup for Windows. Setup will help you get %s driver for Windows running "
         "on your computer."},
        {1003, "You will be able to choose where you would like %s utility to be installed."},
        {1004, ToProceedNext},
        {1005, "Hardware Installation"},
        {1006, "First, make sure you have correctly plug the hardware to any USB ports."},
        {1007,
         "Second, make sure you have correctly connect RCA jack on the hardware to any sound "
         "card's LINE IN or MIC IN and choose one in the following selection."},
        {1008, ToProceedNext},
        {1010, "Program Location"},
        {1011,
         "%s driver can be copied to the location below. If you want to copy the programs to "
         "another location, click Other Location."},
        {1013, "&Other Location"},
        {1014, ToProceedNext},
        {1016, "%s Setup is ready to install the files to destination drive."},
        {1017, "Click the Back button if you would like to change any of the settings."},
        {1018,
         "If you would like Setup to install the drivers in your system, click the Install "
         "button."},
        {1019,
         "If you would like to exit Setup without installing any file, click the Cancel button."},
        {1020, "To proceed, click Install"},
        {1021, "Source:"},
        {1022, "Destination:"},
        {1023, "Congratulations !"},
        {1024, "%s drivers have been successfully installed in the %s group !"},
        {1025, "To proceed, click Finish"},
        {1026,
         "This will completely remove all the components that previously installed by Setup "
         "program!"},
        {1027, "All the components have been removed successfully!"},
        {1500, "&Back"},
        {1501, "&Next"},
        {1502, "&Cancel"},
        {1503, "&Install"},
        {1504, "&Finish"},
    };
    return table;
}

}  // namespace

QString LoadStr(int Ident) {
    const auto found = Table().find(Ident);
    // A number with no entry, such as 3 or 1009, gives an empty text and no error.
    return found == Table().end() ? QString() : QString::fromUtf8(found->second);
}

// One pass from left to right: text 1024 with "A" and "B" becomes "A drivers have been
// successfully installed in the B group !". With "A" alone the second "%s" vanishes; surplus
// arguments are ignored.
QString FormatStr(const QString& Format, const QStringList& Args) {
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < Format.size(); ++i) {
        if (Format[i] == u'%' && i + 1 < Format.size()) {
            if (Format[i + 1] == u's') {
                if (next < Args.size()) out += Args[next];
                ++next;
                ++i;
                continue;
            }
            // Both signs are consumed together, so "%%s" gives a literal "%s" and takes no
            // argument.
            if (Format[i + 1] == u'%') {
                out += u'%';
                ++i;
                continue;
            }
        }
        // A "%" at the very end, or before any other character, is kept: "50% off" stays as it is.
        out += Format[i];
    }
    return out;
}

}  // namespace tunersetup
