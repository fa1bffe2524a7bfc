#include "KrMainWindow.h"

#include <QDialog>

#include "KrAppIdentity.h"

namespace {
// The wizard window's size on every page but the results page.
const int kWindowWidth = 665;
const int kWindowHeight = 497;
}  // namespace

QDialog* KrCreateMainWindow() {
    auto* window = new QDialog(nullptr);
    window->setWindowTitle(krapp::DisplayName());
    window->setMinimumSize(kWindowWidth, kWindowHeight);
    window->resize(kWindowWidth, kWindowHeight);
    return window;
}
