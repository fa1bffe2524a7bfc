// Base of the wizard's pages: the near-white page background and the hook the
// wizard window calls when it switches to a page.
#pragma once

#include <QWidget>

class KrWizardPage : public QWidget {
    Q_OBJECT
public:
    explicit KrWizardPage(QWidget* parent = nullptr);

    // Called before the page is shown by a switch that enters it; a negative
    // result refuses the switch.
    virtual int pageEntered();
    // Called when the window switches from this page to another.
    virtual void pageLeft();

public slots:
    virtual void hide();
};
