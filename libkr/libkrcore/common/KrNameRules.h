// The one rule for names read from a disk, whatever made them. Controls
// (U+0000-U+001F, U+007F and U+0080-U+009F: line breaks, terminal escapes)
// and the bidirectional controls (U+202A-U+202E, U+2066-U+2069) never stay in
// a name: the first forge log lines and drive terminals, the second turn what
// a name shows around ("\u202Etxt.exe" reads as "exe.txt"). The cleaned name
// is for showing and writing only: what a name means (a folder's own entry, a
// system file, the recycle bin, a bin record) is read from the name as stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// True for a bidirectional embedding, override or isolate control.
bool KrIsBidiControl(uint32_t codePoint);
// True for a control character: C0, DEL or C1.
bool KrIsControl(uint32_t codePoint);
// What *codePoint holds for bytes that are no UTF-8 character.
const uint32_t kKrNotUtf8 = 0xFFFFFFFFu;
// The bytes of the UTF-8 unit that starts at text (length > 0 bytes left): a
// well-formed character (no overlong form, surrogate or code point past
// U+10FFFF), its code point in *codePoint; or else the longest start of one
// that breaks off (at least one byte), *codePoint kKrNotUtf8. Taking such a
// start as one unit keeps the bytes around it apart. *cut, when given, tells
// whether the start broke off only because the length ended inside it (the
// rest may follow in the next piece of data).
size_t KrUtf8Unit(const char* text, size_t length, uint32_t* codePoint, bool* cut = nullptr);
// name without its controls and bidirectional controls; each invalid
// UTF-8 sequence (the longest start of a character that breaks off) becomes
// one "_", so the result is valid UTF-8 and cleaning it again changes nothing.
// Only a name stored as "." or ".." stays so (whether it is a folder's own
// entry is told by its source's entry, and the copy writes it as "_." or
// "_.."); a name that is empty, or that cleaning leaves empty, "." or "..",
// becomes "_" so that it shows and copies as a real name.
std::string KrCleanName(const std::string& name);
// True when name holds nothing to show: cleaned of the above, it is empty,
// "." or "..".
bool KrNameIsBlank(const std::string& name);
