// Text across the GUI/engine boundary: the engine's 8-bit text is UTF-8 on
// this system. The codec is named, never taken from the process locale, which
// may be "C" (and g_AppStatus converts before main runs).
#pragma once

#include <QString>
#include <string>

// GUI text to the engine's 8-bit text.
std::string krToLocal8(const QString& text);
// The engine's 8-bit text to GUI text; invalid bytes become U+FFFD.
QString krFromLocal8(const std::string& text);
// A found file's name as the results show it: the engine's rule for names
// from a disk (no control bytes, no bidirectional controls) applied once more,
// whatever source the name came from.
QString krShownName(const std::string& name);
// Makes UTF-8 the codec for the locale, so QTextStream and fromLocal8Bit agree
// with the engine; main and every test main call it first.
void krUseUtf8Codec();
