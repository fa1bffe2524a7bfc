// The one rule for names read from a disk, whatever made them. Control bytes
// (0x00-0x1F and 0x7F: line breaks, terminal escapes) and the bidirectional
// controls (U+202A-U+202E, U+2066-U+2069) never stay in a name: the first
// forge log lines and drive terminals, the second turn what a name shows
// around ("\u202Etxt.exe" reads as "exe.txt").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// True for a bidirectional embedding, override or isolate control.
bool KrIsBidiControl(uint32_t codePoint);
// What *codePoint holds for bytes that are no UTF-8 character.
const uint32_t kKrNotUtf8 = 0xFFFFFFFFu;
// The bytes of the UTF-8 unit that starts at text (length > 0 bytes left): a
// well-formed character (no overlong form, surrogate or code point past
// U+10FFFF), its code point in *codePoint; or else the longest start of one
// that breaks off (at least one byte), *codePoint kKrNotUtf8. Taking such a
// start as one unit keeps the bytes around it apart.
size_t KrUtf8Unit(const char* text, size_t length, uint32_t* codePoint);
// name without its control bytes and bidirectional controls; each invalid
// UTF-8 sequence (the longest start of a character that breaks off) becomes
// one "_", so the result is valid UTF-8 and cleaning it again changes nothing.
// Only a name stored as "." or ".." stays so (a folder's own entries, which
// the callers recognise); a name that is empty, or that cleaning leaves
// empty, "." or "..", becomes "_" so that it shows and copies as a real name.
std::string KrCleanName(const std::string& name);
// True when name holds nothing to show: cleaned of the above, it is empty,
// "." or "..".
bool KrNameIsBlank(const std::string& name);
