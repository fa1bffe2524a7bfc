// The small picture dialog shown when the wizard is closed on the results
// page: it offers a deep scan through one button. Every way out rejects; only
// deepRecoveryChosen tells the answers apart.
#pragma once

#include "KrDialog.h"

class KrQuitWidget;

class KrQuitDialog : public KrDialog {
    Q_OBJECT
public:
    explicit KrQuitDialog(QWidget* parent = nullptr);

    bool deepRecoveryChosen() const { return mDeepRecoveryChosen; }
    void setDeepRecoveryChosen(bool chosen) { mDeepRecoveryChosen = chosen; }
    KrQuitWidget* quitWidget() const { return mQuitWidget; }

private:
    bool mDeepRecoveryChosen = false;
    KrQuitWidget* mQuitWidget = nullptr;
};
