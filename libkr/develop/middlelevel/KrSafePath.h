// Names read from a disk never steer where the copy-out writes: each path
// component becomes a safe name, and the copy-out opens every folder below
// its target relative to its parent without following links (KrCopyOut.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "libkrcore/common/KrNameRules.h"

class KrFileDescriptor;

// Longest file-name component that Linux file systems take, in bytes.
const size_t kKrMaxNameBytes = 255;

// One path component made safe: KrCleanName (KrNameRules.h), then "/" becomes "_"; "", "."
// and ".." become "_", "_." and "_.."; a name past 255 bytes is cut at a
// UTF-8 character boundary, keeping a short extension.
std::string KrSafeName(const std::string& name);
// safeName with " (n)" put before its extension ("a.txt" -> "a (1).txt"),
// still within 255 bytes.
std::string KrNumberedName(const std::string& safeName, unsigned n);
// The entry's ancestors from the topmost down to its parent (a loop of
// parent links is cut).
std::vector<const KrFileDescriptor*> KrAncestors(const KrFileDescriptor& file);
// The safe names of the entry's ancestors from the topmost down to its parent,
// each followed by "/" (the safe form of KrFileDescriptor::GetParentPath).
std::string KrSafeParentPath(const KrFileDescriptor& file);
// True when path, taken lexically ("." and ".." resolved, repeated "/"
// folded), lies strictly below folder.
bool KrPathIsUnder(const std::string& path, const std::string& folder);
