#include "KrProgressRows.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTextStream>
#include <QVBoxLayout>

#include "KrAppStatus.h"
#include "KrQTaskStatus.h"

QHBoxLayout* KrProgressRows::BuildProgressRow(QWidget* page, const QString& title, const QString& step,
                                              const QString& file, QWidget* below, QLabel** titleLabel,
                                              QLabel** stepLabel, QLabel** fileLabel, QProgressBar** bar) {
    *titleLabel = new QLabel(title, page);
    (*titleLabel)->setFixedHeight(50);
    // A long step line wraps and the label grows rather than cutting off
    // the elapsed time at its end.
    *stepLabel = new QLabel(step, page);
    (*stepLabel)->setMinimumHeight(30);
    (*stepLabel)->setWordWrap(true);
    *fileLabel = new QLabel(file, page);
    (*fileLabel)->setMinimumHeight(30);
    (*fileLabel)->setWordWrap(true);
    (*fileLabel)->setAlignment(Qt::AlignTop);
    *bar = new QProgressBar(page);
    (*bar)->setMaximum(0);
    (*bar)->setMinimum(0);
    (*bar)->setTextVisible(false);
    auto* column = new QVBoxLayout;
    column->addStretch(1);
    column->addWidget(*stepLabel);
    column->addWidget(*bar);
    column->addStretch(2);
    column->addWidget(*fileLabel);
    column->addStretch(2);
    if (below != nullptr) {
        column->addWidget(below);
        column->addStretch(1);
    }
    auto* row = new QHBoxLayout;
    row->addSpacing(40);
    row->addLayout(column);
    row->addSpacing(40);
    return row;
}

QString KrProgressRows::ElapsedText(const QString& pattern, int seconds) {
    const int h = seconds / 3600;
    const int m = (seconds - 3600 * h) / 60;
    const int c = seconds % 60;
    return pattern.arg(h).arg(m).arg(c);
}

QString KrProgressRows::ReplaceStepText(const QString& text, const QStringList& ch, const QStringList& en) {
    for (int i = 0; i < ch.size(); ++i) {
        // An empty line would match every text and insert its English form
        // between all characters; a line without English form has nothing to
        // put in its place.
        if (ch.at(i).isEmpty() || i >= en.size())
            continue;
        if (text.contains(ch.at(i), Qt::CaseSensitive)) {
            QString out = text;
            return out.replace(ch.at(i), en.at(i), Qt::CaseSensitive);
        }
    }
    return text;
}

void KrProgressRows::LoadStepTexts(QStringList& list, const QString& path) {
    if (!list.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    while (!stream.atEnd())
        list << stream.readLine();
}

void KrProgressRows::RefreshStepLabels(KrStepTexts& texts, const KrQTaskStatus* status,
                                       const QString& elapsedPattern, QLabel* stepLabel, QLabel* fileLabel) {
    const QString elapsed = ElapsedText(elapsedPattern, status->GetElapsedSeconds());
    QString line = status->GetStatusText();
    QString finding = status->GetSubStatusText();
    const bool english = g_AppStatus.GetLanguage() != 0;
    if (english) {
        LoadStepTexts(texts.titleCh, QStringLiteral(":/title_ch.txt"));
        LoadStepTexts(texts.titleEn, QStringLiteral(":/title_en.txt"));
        line = ReplaceStepText(line, texts.titleCh, texts.titleEn);
    }
    // The elapsed time wraps as one piece: a long line never leaves its
    // label behind with the figure on the next line.
    QString whole = elapsed;
    whole.replace(QLatin1Char(' '), QChar(0x00A0));
    stepLabel->setText(line + QStringLiteral("\t\t\t") + whole);
    if (english) {
        LoadStepTexts(texts.infoCh, QStringLiteral(":/info_ch.txt"));
        LoadStepTexts(texts.infoEn, QStringLiteral(":/info_en.txt"));
        finding = ReplaceStepText(finding, texts.infoCh, texts.infoEn);
    }
    // The line names files read from the disk: never markup.
    fileLabel->setTextFormat(Qt::PlainText);
    fileLabel->setText(finding);
}

void KrProgressRows::ShowProgress(QProgressBar* bar, const KrQTaskStatus* status) {
    if (status->GetProgress() < 0.0000001 || status->GetProgress() > 0.9999999) {
        bar->setMaximum(0);
    } else {
        bar->setMaximum(10000);
        bar->setValue(static_cast<int>(10000 * status->GetProgress()));
    }
}
