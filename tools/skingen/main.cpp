// skingen OUTPUT-DIR
// Draws the program's own artwork (every skin set, the public icons, the
// protected pictures), writes the text resources and the resource list
// tavelin.qrc into OUTPUT-DIR. The output is committed; run it again through
// tools/make_artwork.sh when the design changes.
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QTextStream>

#include <functional>

#include <cstdio>

#include "Icons.h"
#include "Skin.h"
#include "Texts.h"

namespace {

// Without these families the captions would fall back to a font without
// Chinese glyphs and be drawn as boxes, silently.
bool fontsPresent() {
    const QStringList families = QFontDatabase().families();
    bool ok = true;
    for (const char* family : {"WenQuanYi Micro Hei", "DejaVu Sans"}) {
        if (!families.contains(QString::fromLatin1(family))) {
            std::fprintf(stderr, "skingen: font family \"%s\" is not installed\n", family);
            ok = false;
        }
    }
    return ok;
}

bool makeDir(const QString& path) {
    if (QDir().mkpath(path)) return true;
    std::fprintf(stderr, "skingen: cannot create %s\n", qPrintable(path));
    return false;
}

// Lists every file by its resource path; the translation comes from the build.
bool writeResourceList(const QString& path, QStringList files) {
    files.sort();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    for (const QString& name : files) out << "    <file>" << name.toHtmlEscaped() << "</file>\n";
    out << "</qresource>\n</RCC>\n";
    return out.status() == QTextStream::Ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: skingen OUTPUT-DIR\n");
        return 2;
    }
    if (!fontsPresent()) return 1;
    const QString root = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QStringList files;
    bool ok = true;

    const auto textFile = [&](const QString& name, const QStringList& lines) {
        ok = writeTextLines(root + QLatin1Char('/') + name, lines) && ok;
        files << name;
    };
    if (!makeDir(root)) return 1;
    textFile(QStringLiteral("title_ch.txt"), statusLinesChinese());
    textFile(QStringLiteral("title_en.txt"), statusLinesEnglish());
    textFile(QStringLiteral("info_ch.txt"), infoLinesChinese());
    textFile(QStringLiteral("info_en.txt"), infoLinesEnglish());

    // Each writer reports names inside its own folder; prefix them here.
    const auto writeSet = [&](const QString& sub, const std::function<bool(const QString&, QStringList*)>& writer) {
        const QString dir = root + QLatin1Char('/') + sub;
        if (!makeDir(dir)) {
            ok = false;
            return;
        }
        QStringList names;
        ok = writer(dir, &names) && ok;
        for (const QString& name : names) files << sub + QLatin1Char('/') + name;
    };
    writeSet(QStringLiteral("images/public"), writePublicSet);
    for (const bool chinese : {true, false}) {
        const QString language = chinese ? QStringLiteral("chinese") : QStringLiteral("english");
        writeSet(QStringLiteral("images/%1/protected").arg(language),
                 [chinese](const QString& dir, QStringList* names) { return writeProtectedSet(dir, chinese, names); });
        for (int skin = 0; skin < (chinese ? 5 : 4); ++skin) {
            writeSet(QStringLiteral("images/%1/skin%2").arg(language).arg(skin),
                     [chinese, skin](const QString& dir, QStringList* names) {
                         return writeSkinSet(dir, chinese, skin, names);
                     });
        }
    }
    ok = writeResourceList(root + QStringLiteral("/tavelin.qrc"), files) && ok;
    if (!ok) {
        std::fprintf(stderr, "skingen: some files could not be written under %s\n", qPrintable(root));
        return 1;
    }
    std::printf("skingen: %d files under %s\n", static_cast<int>(files.size()), qPrintable(root));
    return 0;
}
