#include "develop/middlelevel/KrSafePath.h"

#include <vector>

#include <boost/filesystem/path.hpp>

#include "develop/middlelevel/KrFileDescriptor.h"

namespace {

// An extension longer than this is part of the name, not worth keeping whole.
const size_t kMaxKeptExtension = 32;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first bytes of text, at most limit, not splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t limit) {
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    while (end > 0 && IsContinuationByte(text[end]))
        --end;
    return text.substr(0, end);
}

// Position of the extension's dot, or npos; a leading dot starts a name, not
// an extension.
size_t ExtensionDot(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxKeptExtension)
        return std::string::npos;
    return dot;
}

// stem + extra + extension within the component limit, the stem cut first.
std::string Compose(const std::string& name, const std::string& extra) {
    size_t dot = ExtensionDot(name);
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    if (stem.size() + extra.size() + ext.size() <= kKrMaxNameBytes)
        return stem + extra + ext;
    size_t room = kKrMaxNameBytes - extra.size() - ext.size();
    return CutUtf8(stem, room) + extra + ext;
}

std::vector<std::string> LexicalParts(const std::string& path) {
    std::vector<std::string> parts;
    boost::filesystem::path normal = boost::filesystem::path(path).lexically_normal();
    for (boost::filesystem::path::iterator it = normal.begin(); it != normal.end(); ++it) {
        std::string part = it->string();
        if (part == "." || part.empty())
            continue;
        parts.push_back(part);
    }
    return parts;
}

}  // namespace

std::string KrSafeName(const std::string& name) {
    std::string safe = KrCleanName(name);
    for (size_t i = 0; i < safe.size(); ++i)
        if (safe[i] == '/')
            safe[i] = '_';
    if (safe.empty() || safe == "." || safe == "..")
        return "_" + safe;
    if (safe.size() > kKrMaxNameBytes)
        safe = Compose(safe, std::string());
    return safe;
}

std::string KrNumberedName(const std::string& safeName, unsigned n) {
    return Compose(safeName, " (" + std::to_string(n) + ")");
}

std::vector<const KrFileDescriptor*> KrAncestors(const KrFileDescriptor& file) {
    std::vector<const KrFileDescriptor*> chain;
    const KrFileDescriptor* slow = &file;
    for (const KrFileDescriptor* p = file.mpParent; p != NULL && p->mID != KrFileDescriptor::GetInvalidID();
         p = p->mpParent) {
        chain.push_back(p);
        if (chain.size() % 2 == 0)
            slow = slow->mpParent;
        if (p == slow)   // hand-made loop of links
            break;
    }
    return std::vector<const KrFileDescriptor*>(chain.rbegin(), chain.rend());
}

std::string KrSafeParentPath(const KrFileDescriptor& file) {
    std::string path;
    for (const KrFileDescriptor* folder : KrAncestors(file))
        path += KrSafeName(folder->mName) + "/";
    return path;
}

bool KrPathIsUnder(const std::string& path, const std::string& folder) {
    std::vector<std::string> p = LexicalParts(path);
    std::vector<std::string> f = LexicalParts(folder);
    if (p.size() <= f.size())
        return false;
    for (size_t i = 0; i < f.size(); ++i)
        if (p[i] != f[i])
            return false;
    // A ".." left at the front of a relative folder cannot be judged.
    for (size_t i = f.size(); i < p.size(); ++i)
        if (p[i] == "..")
            return false;
    return true;
}
