// The "exe" checker's operations that look inside a carved PE image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "libkrcore/carve/carve_contract.h"

// Reads size bytes at offset of the image into out; false unless all are there.
typedef std::function<bool(uint64_t offset, void* out, size_t size)> pe_image_reader;

// The "OriginalFilename" (else "InternalName") string of the image's version
// resource as UTF-8 with control characters replaced, at most 128 bytes; ""
// when there is none or the image does not hold one within bounds.
std::string pe_version_name(const pe_image_reader& read);
// Version data (a VS_VERSIONINFO block) -> the UTF-16 value of the string
// entry keyed key, converted like pe_version_name; "" when none.
std::string pe_version_string_find(const unsigned char* data, size_t size, const char* key);
// Appends the version resource's file name to the carved PE image's name.
void file_rename_pe_exe(carve_file_record* file);
