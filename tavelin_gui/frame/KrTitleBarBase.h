// The title bar a KrDialog carries: an abstract strip whose height, buttons
// and title the dialog sets through these five operations, and whose three
// signals the dialog answers (minimise, maximise or restore, close with 0).
// Dragging a bar with the left button moves its window; a double click asks
// for maximise or restore.
#pragma once

#include <QCursor>
#include <QString>
#include <QWidget>

class KrTitleBarBase : public QWidget {
    Q_OBJECT
public:
    // Button flag bits shared by the title bars.
    enum ButtonFlag { MaxButton = 1, MinButton = 2, HelpButton = 4, CloseButton = 8 };

    explicit KrTitleBarBase(QWidget* parent = nullptr);

    // The fixed height, in pixels, the dialog gives the bar.
    virtual int titleHeight() = 0;
    virtual void setResizeMargin(int margin);
    // Shows the buttons whose bits are set and hides the others.
    virtual void setButtons(int flags) = 0;
    // The button flags given at construction.
    virtual int buttons() = 0;
    virtual void setTitle(const QString& title) = 0;

signals:
    void signal_min();
    void signal_maxrestore();
    void signal_close(int val);

protected:
    // Turns a click of one of the window buttons into its signal; any other
    // sender does nothing.
    void emitWindowButton(QObject* from, QObject* minButton, QObject* maxButton, QObject* closeButton) {
        if (!from)
            return;
        if (from == minButton)
            emit signal_min();
        else if (from == maxButton)
            emit signal_maxrestore();
        else if (from == closeButton)
            emit signal_close(0);
    }

    // The first move of a drag, window being the bar's parent and pressX the
    // global x of the press; true when it is taken, and the window follows
    // the pointer only from the next move on.
    virtual bool takeFirstDragMove(QWidget* window, int pressX);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

    // A bar that shares its dialog's resize lets presses in its top corners
    // and the moves between drags go on to the dialog.
    bool mSharesResize = false;

private:
    int mResizeMargin = 0;
    int mLastX = 0;
    int mLastY = 0;
    int mCurX = 0;
    int mCurY = 0;
    bool mDragging = false;
    bool mFirstMove = false;
    QCursor mSavedCursor;
};
