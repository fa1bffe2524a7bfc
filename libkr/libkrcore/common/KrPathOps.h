// Folder and file operations over Boost.Filesystem that turn the library's
// errors into a report (console and error log) and a boolean. Paths are UTF-8.
#pragma once

#include <string>

// Creates the folder and every missing parent. True on success, also when the
// folder existed; after a reported error, whether the path exists now.
bool CreateDirectories(const std::string& path);
// The same; after an error, *reason holds the system's words for it.
bool CreateDirectories(const std::string& path, std::string* reason);
// True when a file or folder exists at path; false after a reported error.
bool PathExists(const std::string& path);
// Removes the file, or the folder with everything in it. True on success
// (also when nothing was there); false after a reported error.
bool RemovePath(const std::string& path);
