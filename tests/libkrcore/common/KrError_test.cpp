/*
 * Tests that each KrError call sends its prefixed text to the console when asked and to at most
 * one of six level logs. The report type picks that log: type 0 goes to error, 1 to warning and 2
 * to info, while 7, -1 and 3 go to debug. The first flag gates the console and the second gates
 * the log. Each row sets a fresh LevelFiles and captures stdout around one call, then compares
 * both outputs.
 */
#include "libkrcore/common/KrError.h"

#include <gtest/gtest.h>

#include <functional>

#include "log_files.h"

using krtest::LevelFiles;

namespace {

// One case: a label for the trace, the call to run, the exact stdout expected and the six logs
// joined in bracketed order.
struct ReportRow {
    const char* name;
    std::function<void()> call;
    const char* console;
    const char* logs;  // LevelFiles::all(): trace, debug, info, warning, error, fatal
};

}  // namespace

TEST(KrError, RoutesByReportTypeWithBothPrefixes) {
    const ReportRow rows[] = {
        {"error type 0", [] { KrError::ReportError("t", true, true, 0); }, "ERROR:t\n",
         "[][][][][Report an error:ERROR:t\n][]"},
        {"warning type 1", [] { KrError::ReportWarning("t", true, true, 1); }, "Warning:t\n",
         "[][][][Report an warning:Warning:t\n][][]"},
        {"error type 2", [] { KrError::ReportError("t", true, true, 2); }, "ERROR:t\n",
         "[][][Log from KrError:ERROR:t\n][][][]"},
        {"warning type 7", [] { KrError::ReportWarning("t", false, true, 7); }, "",
         "[][Undefined report from KrError:Warning:t\n][][][][]"},
        {"error type -1", [] { KrError::ReportError("t", false, true, -1); }, "",
         "[][Undefined report from KrError:ERROR:t\n][][][][]"},
        {"both flags clear", [] { KrError::ReportError("t", false, false, 0); }, "",
         "[][][][][][]"},
        {"console only", [] { KrError::ReportWarning("t", true, false, 1); }, "Warning:t\n",
         "[][][][][][]"},
        {"empty text", [] { KrError::ReportError("", true, true, 0); }, "ERROR:\n",
         "[][][][][Report an error:ERROR:\n][]"},
        {"Log", [] { KrError::Log("t"); }, "", "[][][Log from KrError:Logging:t\n][][][]"},
        {"WriteLog type 3", [] { KrError::WriteLog(3, "raw"); }, "",
         "[][Undefined report from KrError:raw\n][][][][]"},
        {"WriteConsole", [] { KrError::WriteConsole(9, "line"); }, "line\n", "[][][][][][]"},
    };
    for (const ReportRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Built inside the loop so each row sees only the log writes of its own call.
        LevelFiles files;
        testing::internal::CaptureStdout();
        row.call();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.console);
        // "[][][][][][]" means the call wrote to no level log at all.
        EXPECT_EQ(files.all(), row.logs);
    }
}
