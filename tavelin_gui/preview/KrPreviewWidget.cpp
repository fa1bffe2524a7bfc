#include "KrPreviewWidget.h"

#include <QPainter>
#include <QPointF>
#include <QStringList>

namespace {
const double kFitFactor = 0.94;  // share of the widget a painted picture may fill
const int kTabWidth = 8;          // columns between tab stops

// One line escaped, its tabs expanded to the next tab stop and its runs of
// blanks kept: rich text would fold them into one blank, and indented or
// tabular text would lose its shape. A run's first blank inside the line
// stays plain, so long lines still wrap there.
QString KeepBlanks(const QString& line) {
    QString expanded;
    for (const QChar c : line) {
        if (c == QLatin1Char('\t'))
            expanded += QString(kTabWidth - expanded.size() % kTabWidth, QLatin1Char(' '));
        else
            expanded += c;
    }
    const QString escaped = expanded.toHtmlEscaped();
    QString out;
    out.reserve(escaped.size());
    for (int i = 0; i < escaped.size(); ++i) {
        const QChar c = escaped.at(i);
        // Only a run's first blank inside the line stays plain.
        const bool plain = c != QLatin1Char(' ') ||
                           (i > 0 && escaped.at(i - 1) != QLatin1Char(' ') && i + 1 < escaped.size());
        if (plain)
            out += c;
        else
            out += QStringLiteral("&nbsp;");
    }
    return out;
}
}

KrPreviewWidget::KrPreviewWidget(QWidget* parent) : QLabel(parent) {
    setStyleSheet("background-color: #FFFFFF");
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMargin(10);
    // Found files are outside input: markup in them must not load resources
    // or hide text, so the text is escaped and shown as rich text.
    setTextFormat(Qt::RichText);
}

void KrPreviewWidget::SetPreviewPixmap(const QPixmap& picture) {
    mPicture = picture;
    // No earlier text may show through when the picture is null.
    clear();
    update();
}

void KrPreviewWidget::SetPreviewText(const QString& text) {
    // An empty text clears the label: it must never keep the previous file's text.
    setText(PreviewTextToRichText(text));
    mPicture = QPixmap();
    update();
}

QString KrPreviewWidget::PreviewTextToRichText(const QString& text) {
    QStringList lines;
    for (const QString& piece : text.split(QStringLiteral("<br>")))
        for (const QString& line : QString(piece).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split('\n'))
            lines << KeepBlanks(line);
    return lines.join(QStringLiteral("<br>"));
}

void KrPreviewWidget::paintEvent(QPaintEvent* event) {
    if (mPicture.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    const double w = width();
    const double h = height();
    // The scaled copy replaces the stored one, so later paints start smaller.
    if (mPicture.width() > kFitFactor * w)
        mPicture = mPicture.scaledToWidth(qMax(1, static_cast<int>(kFitFactor * w)));
    if (mPicture.height() > kFitFactor * h)
        mPicture = mPicture.scaledToHeight(qMax(1, static_cast<int>(kFitFactor * h)));
    QPainter painter(this);
    painter.drawPixmap(QPointF((w - mPicture.width()) / 2.0, (h - mPicture.height()) / 2.0), mPicture);
}
