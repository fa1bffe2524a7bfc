#include "KrPreviewWidget.h"

#include <QPainter>
#include <QPointF>
#include <QStringList>

namespace {
const double kFitFactor = 0.94;  // share of the widget a painted picture may fill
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
    QStringList pieces = text.split(QStringLiteral("<br>"));
    for (QString& piece : pieces) {
        piece = piece.toHtmlEscaped();
        piece.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
        piece.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    }
    return pieces.join(QStringLiteral("<br>"));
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
