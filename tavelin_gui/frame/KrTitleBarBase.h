// The title bar a KrDialog carries: an abstract strip whose height, buttons
// and title the dialog sets through these five operations, and whose three
// signals the dialog answers (minimise, maximise or restore, close with 0).
#pragma once

#include <QString>
#include <QWidget>

class KrTitleBarBase : public QWidget {
    Q_OBJECT
public:
    // Button flag bits shared by the title bars.
    enum ButtonFlag { MaxButton = 1, MinButton = 2, HelpButton = 4, CloseButton = 8 };

    explicit KrTitleBarBase(QWidget* parent = nullptr) : QWidget(parent) {}

    // The fixed height, in pixels, the dialog gives the bar.
    virtual int titleHeight() = 0;
    virtual void setResizeMargin(int margin) = 0;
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
};
