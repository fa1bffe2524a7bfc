// The preview panel's content: paints the previewed picture, centred and cut
// down to the panel, or shows the preview text.
#pragma once

#include <QLabel>
#include <QPixmap>

class KrPreviewWidget : public QLabel {
public:
    explicit KrPreviewWidget(QWidget* parent = nullptr);

    // Stores the picture (GUI thread); while one is held no text is painted.
    void SetPreviewPixmap(const QPixmap& picture);
    // Shows the text and drops the stored picture.
    void SetPreviewText(const QString& text);
    const QPixmap& Picture() const { return mPicture; }

    // The previewers' text as the label shows it: every piece escaped, so
    // markup inside a found file stays text, the previewers' "<br>"
    // separators and the text's own line ends become line breaks, and runs
    // of blanks and tabs (expanded to 8-column stops) keep their width.
    static QString PreviewTextToRichText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap mPicture;
};
