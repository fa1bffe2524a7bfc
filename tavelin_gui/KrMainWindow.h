// The program's main window, made by start-up: the wizard window once it is
// part of the build, and until then a plain window of the wizard's size that
// carries the edition title.
#pragma once

class QDialog;

// A new main window without parent; the caller owns it.
QDialog* KrCreateMainWindow();
