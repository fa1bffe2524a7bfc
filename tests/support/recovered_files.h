// What the recovery tests compare: the lines of a fixture's manifest split
// into fields, and the checksums of the files a copy-out wrote.
#pragma once

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace krtest {

// The fields of every line of a text file, split at sep.
inline std::vector<std::vector<std::string>> ReadFieldLines(const std::string& path, char sep = '|') {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(ReadText(path));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, sep)) fields.push_back(field);
        out.push_back(fields);
    }
    return out;
}

// Path below dir (no leading "./") -> sha256 of every file under dir.
inline std::map<std::string, std::string> TreeSums(const std::string& dir) {
    std::map<std::string, std::string> out;
    FILE* p = popen(("cd '" + dir + "' && find . -type f -exec sha256sum {} +").c_str(), "r");
    char line[4096];
    while (p && std::fgets(line, sizeof line, p)) {
        std::string text(line);
        // "<64 hex>  ./<path>\n"
        if (text.size() < 69) continue;
        std::string path = text.substr(68);
        path.erase(path.find_last_not_of("\n") + 1);
        out[path] = text.substr(0, 64);
    }
    if (p) pclose(p);
    return out;
}

}  // namespace krtest
