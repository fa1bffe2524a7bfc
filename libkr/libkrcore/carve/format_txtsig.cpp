// "tx?": text files that begin with a known header (mail, calendars, markup,
// scripts, project files, dumps and a table of fixed prefixes).
#include <cstring>
#include <ctime>
#include <string>

#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/checker_support.h"
#include "libkrcore/carve/format_text.h"

namespace {

// One fixed header: the first length bytes of text are compared against the start of the buffer,
// and a match names the file with extension.
struct Prefix {
    const char* text;
    uint32_t length;
    const char* extension;
};
// Each entry is also registered as an offset-0 signature by register_txt_prefixed. The signature
// hit only leads to header_check_txt_prefixed, which scans this table again in order, so the first
// entry that matches sets the extension.
const Prefix kPrefixes[] = {
    {"#!/bin/bash", 11, "sh"}, {"#!/bin/ksh", 10, "sh"}, {"#!/bin/sh", 9, "sh"},
    {"Opera Hotlist version 2.0", 25, "adr"}, {"VERSION 1.0 CLASS\r\nBEGIN", 24, "cls"}, {"REM GENRE ", 10, "cue"},
    {"FILE \"", 6, "cue"}, {"TABLE\r\n0,1\r\n", 12, "dif"}, {"vSg4q7j8GLrtf", 13, "dp"},
    {"1\t\t\t\t\tthis file\t", 16, "emka"}, {"ENVI\r\ndescription", 17, "hdr"}, {"MIDlet-1:", 9, "jad"},
    {"{\"title\":\"\",\"id\":1,\"dateAdded\":", 31, "json"}, {"#LyX 1.", 7, "lyx"}, {"\n\\version \"", 11, "ly"},
    {"#EXTM3U", 7, "m3u"}, {"--- Mnemosyne Data Base --- Format Version 2 ---", 48, "mem"},
    {"// <!-- <mdb:mork:z", 19, "msf"}, {"-- MySQL dump ", 14, "sql"}, {"-- phpMyAdmin SQL Dump", 22, "sql"},
    {"--\n-- PostgreSQL database cluster dump", 38, "sql"}, {"--\r\n-- PostgreSQL database cluster dump", 39, "sql"},
    {"# ptGui project file", 20, "pts"}, {"<!DOCTYPE qgis ", 15, "qgs"}, {"rtsp://", 7, "ram"}, {"REGEDIT4", 8, "reg"},
    {"<REAPER_PROJECT ", 16, "rpp"}, {"#SeeNez ", 8, "SeeNezSST"}, {"ID;PSCALC3", 10, "slk"}, {"DEFAULT\n", 8, "snz"},
    {"DEFAULT\r\n", 9, "snz"}, {"ISO-10303-21;", 13, "stp"}, {"[InternetShortcut]", 18, "url"},
    {"<?wpl version=\"1.0\"?>", 21, "wpl"}, {"BEGIN:VBKM", 10, "url"},
    {"({\"windows\":[{\"tabs\":[{\"entries\":[{\"url\":\"", 42, "sessionstore.js"}, {"Model {", 7, "mdl"},
};

// Registered through add, so its signature length is the strlen of this text.
const char kTtd[] = "FF 09 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FFFF 00";
// A UTF-8 byte order mark followed by "<?xml version=", 17 bytes in all. It is registered by
// sizeof, so XML files that begin with the mark reach the same header_check_xml as those without
// it.
const unsigned char kXmlBom[] = {0xEF, 0xBB, 0xBF, '<', '?', 'x', 'm', 'l', ' ', 'v', 'e', 'r', 's', 'i', 'o', 'n', '='};

// True when text occurs anywhere in buffer[0..size). The text's terminating zero is not part of
// the search.
bool has(const unsigned char* buffer, uint32_t size, const char* text) {
    return find_bytes(buffer, size, text, std::strlen(text)) != nullptr;
}

// True when the file being carved is this format's "mbox" record. The mail and HTML checks use it
// so that a message header or an HTML page inside a mailbox does not start a new file.
bool carving_mbox(const carve_file_record* current) {
    return carving_format(current, &format_hint_txtsig) && current->extension &&
           std::strcmp(current->extension, "mbox") == 0;
}

// Clears the candidate, then sets its extension and both checks. By default the text data check
// and the by-size end check are used. It always returns 1, so a header check can return its result
// directly.
int accept(carve_file_record* candidate, const char* extension, data_check_fn check = data_check_txt,
           end_check_fn end = end_check_by_size) {
    carve_file_record_reset(candidate);
    candidate->extension = extension;
    candidate->data_check = check;
    candidate->end_check = end;
    return 1;
}

// The footer end checks: the file ends after the last footer, and one line
// end after it joins the file.
template <const char* Footer>
void end_check_footer(carve_file_record* file) {
    search_footer(file, reinterpret_cast<const unsigned char*>(Footer), static_cast<uint32_t>(std::strlen(Footer)), 0);
    allow_trailing_newline(file, 7);
}
// Each footer array is the template argument of one end_check_footer instance, so each footer gets
// its own end check function pointer.
extern const char kErsFooter[] = "DatasetHeader End";
extern const char kSmilFooter[] = "</smil>";
extern const char kSvgFooter[] = "</svg>";
// XML files end after the last '>' found by the footer search.
extern const char kXmlFooter[] = ">";

// The signature table only says that some prefix matched, not which one, so kPrefixes is walked
// again. The length is tested before memcmp so that a short buffer is never compared past its end.
// For example, "#!/bin/sh\n" fails the bash and ksh entries, matches the third entry and gives
// "sh".
int header_check_txt_prefixed(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                              carve_file_record* candidate) {
    for (const Prefix& p : kPrefixes)
        if (buffer_size >= p.length && std::memcmp(buffer, p.text, p.length) == 0) return accept(candidate, p.extension);
    return 0;
}

int header_check_dc(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                    carve_file_record* candidate) {
    // The "SC V10" signature is registered at offset 4. The two bytes before it must also be '0'
    // '0'.
    if (buffer_size < 2 || buffer[0] != '0' || buffer[1] != '0') return 0;
    return accept(candidate, "dc");
}

int header_check_ers(const unsigned char*, uint32_t, int, const carve_file_record*, carve_file_record* candidate) {
    // Any "DatasetHeader Begin" is accepted. The file ends after the last "DatasetHeader End"
    // found.
    return accept(candidate, "ers", data_check_txt, end_check_footer<kErsFooter>);
}

int header_check_html(const unsigned char*, uint32_t, int, const carve_file_record* current,
                      carve_file_record* candidate) {
    // HTML inside a mailbox being carved stays part of that mailbox.
    if (carving_mbox(current)) return 0;
    return accept(candidate, "html", data_check_html);
}

int header_check_ics(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    // The candidate is accepted before the date is looked for, so every exit below returns 1. A
    // missing or malformed DTSTART only leaves file_time unset.
    accept(candidate, "ics");
    // The first "DTSTART" anywhere in the buffer, then the first ':' after it up to the buffer's
    // end.
    const unsigned char* start = find_bytes(buffer, buffer_size, "DTSTART", 7);
    const unsigned char* colon =
        start ? static_cast<const unsigned char*>(std::memchr(start, ':', buffer_size - (start - buffer))) : nullptr;
    // The 15 characters after the ':' must lie in the buffer and hold digits.
    if (!colon || static_cast<uint64_t>(colon - buffer) + 15 >= buffer_size) return 1;
    const unsigned char* d = colon + 1;
    // Digits 0-7 and 9-14 are required. Index 8, the separator between the date and the time, is
    // not checked.
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14})
        if (d[i] < '0' || d[i] > '9') return 1;
    // Digits 0-3 give the year, 4-5 and 6-7 give month and day, and 9-10, 11-12 and 13-14 give
    // hour, minute and second.
    candidate->file_time = carve_local_time(carve_digits(d, 4), carve_digits(d + 4, 2), carve_digits(d + 6, 2),
                                            carve_digits(d + 9, 2), carve_digits(d + 11, 2), carve_digits(d + 13, 2));
    return 1;
}

int header_check_mbox(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record* current,
                      carve_file_record* candidate) {
    if (carving_mbox(current)) return 0;
    // Only a "From " start gets the extra test, and "From MAILER-DAEMON " is exempt from it. The
    // other registered mail headers are accepted directly.
    if (buffer_size >= 5 && std::memcmp(buffer, "From ", 5) == 0 &&
        !(buffer_size >= 19 && std::memcmp(buffer, "From MAILER-DAEMON ", 19) == 0)) {
        // The sender word must reach an '@' before a space, within the first 200 bytes and inside
        // the buffer. For example, "From user@host" stops at '@' and is accepted, while "From Some
        // Name" stops at the space and is rejected.
        uint32_t i = 5;
        while (i < 200 && i < buffer_size && buffer[i] != ' ' && buffer[i] != '@') ++i;
        if (i >= 200 || i >= buffer_size || buffer[i] != '@') return 0;
    }
    return accept(candidate, "mbox");
}

int header_check_perlm(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                       carve_file_record* candidate) {
    // Registered for "package " and "package\t". A ';' must come before any newline within the
    // first 128 bytes, as in "package Foo::Bar;".
    uint32_t i = 0;
    while (i < 128 && i < buffer_size && buffer[i] != ';' && buffer[i] != '\n') ++i;
    if (i >= 128 || i >= buffer_size || buffer[i] != ';') return 0;
    // Any of three Java words within the first 2048 bytes names the file "java"; otherwise it is
    // "pm".
    const uint32_t m = buffer_size < 2048 ? buffer_size : 2048;
    const bool java = has(buffer, m, "class") || has(buffer, m, "private static") || has(buffer, m, "public interface");
    return accept(candidate, java ? "java" : "pm");
}

int header_check_rtf(const unsigned char*, uint32_t, int, const carve_file_record* current,
                     carve_file_record* candidate) {
    // An RTF header found while a "doc" format file is being carved does not start a new file.
    if (carving_format(current, &format_hint_doc)) return 0;
    return accept(candidate, "rtf");
}

int header_check_smil(const unsigned char*, uint32_t, int, const carve_file_record*, carve_file_record* candidate) {
    return accept(candidate, "smil", data_check_txt, end_check_footer<kSmilFooter>);
}

int header_check_stl(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    // "solid " alone is common in text, so "facet normal" must also appear within the first 512
    // bytes.
    if (!has(buffer, buffer_size < 512 ? buffer_size : 512, "facet normal")) return 0;
    return accept(candidate, "stl");
}

int header_check_xml(const unsigned char* buffer, uint32_t buffer_size, int, const carve_file_record*,
                     carve_file_record* candidate) {
    // The record is filled by hand instead of through accept, so that extension stays null. The
    // null extension is what keeps the scan loop below running.
    carve_file_record_reset(candidate);
    candidate->data_check = data_check_txt;
    candidate->end_check = end_check_footer<kXmlFooter>;
    struct Tag {
        const char* text;
        const char* extension;
    };
    static const Tag kTags[] = {{"<grisbi>", "gsb"}, {"<collection type=\"gc", "gcs"}, {"<html", "html"},
                                {"<version>qbfsd", "fst"}, {"<svg", "svg"}, {"<!doctype plist ", "plist"},
                                {"<premieredata version=", "prproj"}, {"<scribus", "sla"}, {"<fictionbook", "fb2"}};
    // The buffer up to its first zero byte.
    const unsigned char* zero = static_cast<const unsigned char*>(std::memchr(buffer, 0, buffer_size));
    const uint32_t size = zero ? static_cast<uint32_t>(zero - buffer) : buffer_size;
    // Visits each '<' in the text before the first zero byte. The loop stops once a tag has set
    // the extension.
    for (const unsigned char* p = buffer; !candidate->extension;) {
        // memchr is limited to the bytes left before size, so it never reads past the zero byte or
        // the buffer.
        p = static_cast<const unsigned char*>(std::memchr(p, '<', size - (p - buffer)));
        if (!p) break;
        const uint32_t left = size - static_cast<uint32_t>(p - buffer);
        for (const Tag& tag : kTags) {
            const size_t n = std::strlen(tag.text);
            // The tag must match case-insensitively at this exact '<' and fit in what is left. For
            // example, "<HTML>" matches "<html".
            if (left < n || find_bytes_nocase(p, n, tag.text, n) != p) continue;
            candidate->extension = tag.extension;
            // HTML gets the HTML data check. SVG also ends at the last "</svg>" and returns at
            // once. "prproj" keeps no data check.
            if (std::strcmp(tag.extension, "html") == 0) candidate->data_check = data_check_html;
            if (std::strcmp(tag.extension, "svg") == 0) {
                candidate->end_check = end_check_footer<kSvgFooter>;
                return 1;
            }
            if (std::strcmp(tag.extension, "prproj") == 0) candidate->data_check = nullptr;
            // Only the first table tag that matches at this '<' is used. The loop condition then
            // ends the scan.
            break;
        }
        ++p;
    }
    // An XML header with none of the known tags is still accepted as plain "xml".
    if (!candidate->extension) candidate->extension = "xml";
    return 1;
}

int header_check_ttd(const unsigned char*, uint32_t, int, const carve_file_record*, carve_file_record* candidate) {
    // The header is the kTtd text; any hit is accepted with the ttd data check.
    return accept(candidate, "ttd", data_check_ttd);
}

int header_check_xmp(const unsigned char*, uint32_t, int, const carve_file_record* current,
                     carve_file_record* candidate) {
    // An XMP packet found while carving a PDF or TIFF file is left inside that file.
    if (carving_format(current, &format_hint_pdf) || carving_format(current, &format_hint_tif)) return 0;
    return accept(candidate, "xmp");
}

// The signature length is the strlen of text, so only zero-free texts go through here. Byte arrays
// such as kXmlBom are registered directly.
void add(format_stat* stat, uint32_t offset, const char* text, header_check_fn check) {
    register_header_signature(offset, text, static_cast<uint32_t>(std::strlen(text)), check, stat);
}

}  // namespace

void register_txt_prefixed(format_stat* stat) {
    // Each prefix is registered at offset 0 with its own length, and all of them route to
    // header_check_txt_prefixed.
    for (const Prefix& p : kPrefixes) register_header_signature(0, p.text, p.length, header_check_txt_prefixed, stat);
    add(stat, 4, "SC V10", header_check_dc);
    add(stat, 0, "DatasetHeader Begin", header_check_ers);
    add(stat, 0, "<!DOCTYPE html", header_check_html);
    add(stat, 0, "<!DOCTYPE HTML", header_check_html);
    add(stat, 0, "BEGIN:VCALENDAR", header_check_ics);
    // Each of these mail header starts goes to header_check_mbox. Only "From " gets the sender
    // test there.
    for (const char* mail : {"From ", "Message-ID: ", "MIME-Version:", "Received: from ", "Reply-To: ", "Return-path: ",
                             "Return-Path: "})
        add(stat, 0, mail, header_check_mbox);
    add(stat, 0, "package ", header_check_perlm);
    add(stat, 0, "package\t", header_check_perlm);
    add(stat, 0, "{\\rtf", header_check_rtf);
    add(stat, 0, "<smil>", header_check_smil);
    add(stat, 0, "solid ", header_check_stl);
    add(stat, 0, "<?xml version=", header_check_xml);
    register_header_signature(0, kXmlBom, sizeof kXmlBom, header_check_xml, stat);
    add(stat, 0, kTtd, header_check_ttd);
    add(stat, 0, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"", header_check_xmp);
}
