/*
 * Builds each report's text once, prefixed with its severity, and sends it to standard output and
 * to the logger level chosen by the report type. Console output ignores the type, so the console
 * shows "ERROR:" or "Warning:" but no level.
 */
#include "libkrcore/common/KrError.h"

#include <iostream>

#include "libkrcore/common/logger.h"

void KrError::ReportError(const std::string& text, bool console, bool log, int reportType) {
    if (console)
        WriteConsole(reportType, "ERROR:" + text);
    if (log)
        WriteLog(reportType, "ERROR:" + text);
}

void KrError::ReportWarning(const std::string& text, bool console, bool log, int reportType) {
    if (console)
        WriteConsole(reportType, "Warning:" + text);
    if (log)
        WriteLog(reportType, "Warning:" + text);
}

// The log line carries two prefixes: ReportError("x", ..., 0) logs "Report an error:ERROR:x", and
// Log("y") logs at info level as "Log from KrError:Logging:y".
void KrError::WriteLog(int reportType, const std::string& text) {
    switch (reportType) {
    case 0: log_error("Report an error:" + text); break;
    case 1: log_warning("Report an warning:" + text); break;
    case 2: log_info("Log from KrError:" + text); break;
    default: log_debug("Undefined report from KrError:" + text); break;
    }
}

void KrError::WriteConsole(int /*reportType*/, const std::string& text) {
    std::cout << text << std::endl;
}

void KrError::Log(const std::string& text) { WriteLog(2, "Logging:" + text); }
