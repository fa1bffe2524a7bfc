// The engine classes' error and warning reporter: prefixes the text with its
// severity and sends it to standard output and/or the log level of the report type
// (0 error, 1 warning, 2 info, other debug).
#pragma once

#include <string>

class KrError {
public:
    static void ReportError(const std::string& text, bool console, bool log, int reportType);
    static void ReportWarning(const std::string& text, bool console, bool log, int reportType);
    static void WriteLog(int reportType, const std::string& text);
    static void WriteConsole(int reportType, const std::string& text);
    static void Log(const std::string& text);
};
