/*
 * Tests that the path helpers create, detect and remove folders and files inside a TempDir. Any
 * failing file-system call must answer false and leave a report in the error log that ends with
 * the path. Stdout is captured around the calls that fail, since the same report also goes to the
 * console.
 */
#include "libkrcore/common/KrPathOps.h"

#include <gtest/gtest.h>

#include "log_files.h"

using krtest::LevelFiles;
using krtest::TempDir;

namespace {

// The report that a failed file-system call leaves in the error log.
bool IsReportFor(const std::string& errorLog, const std::string& path) {
    // Example: for path "/d/x" the log must start with this head and end with "  名称:/d/x\n".
    const std::string head = "Report an error:ERROR:";
    const std::string tail = "  名称:" + path + "\n";
    // The strict size check demands some failure text between the head and the tail, not just the
    // two joined.
    return errorLog.compare(0, head.size(), head) == 0 && errorLog.size() > head.size() + tail.size() &&
           errorLog.compare(errorLog.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(PathOps, CreateDirectoriesMakesEveryMissingFolder) {
    TempDir dir;
    LevelFiles logs;
    // Two levels of missing folders plus a non-ASCII name must all be made by one call.
    const std::string deep = dir.file("a/b/文件夹");
    EXPECT_TRUE(CreateDirectories(deep));
    EXPECT_TRUE(PathExists(deep));
    // A folder that already exists counts as success.
    EXPECT_TRUE(CreateDirectories(deep));  // existing folder
    EXPECT_TRUE(CreateDirectories(dir.path()));
    // Success writes nothing to any level log.
    EXPECT_EQ(logs.all(), "[][][][][][]");
}

TEST(PathOps, CreateDirectoriesBelowARegularFileReportsAndFails) {
    TempDir dir;
    // A regular file named plain makes plain/sub impossible to create as a folder.
    ASSERT_TRUE(krtest::WriteFileBytes(dir.file("plain"), {'x'}));
    LevelFiles logs;
    const std::string below = dir.file("plain/sub");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CreateDirectories(below));
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(IsReportFor(logs.text(log_level_error), below)) << logs.text(log_level_error);
    // The console gets the same report without the "Report an error:" head.
    EXPECT_EQ(console, logs.text(log_level_error).substr(std::string("Report an error:").size()));
    // The failed call must leave the blocking file in place.
    EXPECT_TRUE(PathExists(dir.file("plain")));
}

TEST(PathOps, PathExistsForFilesFoldersAndMissingPaths) {
    TempDir dir;
    ASSERT_TRUE(krtest::WriteFileBytes(dir.file("f"), {}));
    EXPECT_TRUE(PathExists(dir.file("f")));
    EXPECT_TRUE(PathExists(dir.path()));
    EXPECT_FALSE(PathExists(dir.file("missing")));
    // A path below a regular file answers false.
    EXPECT_FALSE(PathExists(dir.file("f/below-a-file")));
}

TEST(PathOps, RemovePathRemovesATreeAndToleratesAMissingPath) {
    TempDir dir;
    ASSERT_TRUE(CreateDirectories(dir.file("t/u/v")));
    ASSERT_TRUE(krtest::WriteFileBytes(dir.file("t/u/v/file"), {'1', '2'}));
    ASSERT_TRUE(krtest::WriteFileBytes(dir.file("single"), {'1'}));
    EXPECT_TRUE(RemovePath(dir.file("t")));
    EXPECT_FALSE(PathExists(dir.file("t")));
    EXPECT_TRUE(RemovePath(dir.file("single")));
    EXPECT_FALSE(PathExists(dir.file("single")));
    // Removing a path that is not there answers true.
    EXPECT_TRUE(RemovePath(dir.file("never-there")));
}

TEST(PathOps, LibraryErrorsAreReportedAndAnsweredFalse) {
    TempDir dir;
    // A component longer than any file system allows makes every call fail.
    const std::string tooLong = dir.file(std::string(300, 'n'));
    struct Row {
        const char* name;
        bool (*op)(const std::string&);
    };
    const Row rows[] = {{"PathExists", PathExists}, {"RemovePath", RemovePath},
                        {"CreateDirectories", CreateDirectories}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LevelFiles logs;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(row.op(tooLong));
        // The captured console text is drained and ignored here; only the error log is checked.
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(IsReportFor(logs.text(log_level_error), tooLong)) << logs.text(log_level_error);
    }
    std::string reason;
    testing::internal::CaptureStdout();
    // With a reason pointer, the failure text is also handed back to the caller.
    EXPECT_FALSE(CreateDirectories(tooLong, &reason));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("File name too long", reason);
}
