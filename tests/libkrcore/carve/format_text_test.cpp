// Text formats: which check names a text, what refuses it, and where the text ends.
#include <gtest/gtest.h>

#include <random>

#include <cstring>

#include "carve_replay.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_text.h"
#include "libkrcore/common/KrNameRules.h"

namespace {

using namespace carvereplay;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Looks the text up with both text formats registered, as a scan does.
const char* Kind(const std::string& text, const carve_file_record* current = nullptr) {
    std::vector<uint8_t> buffer = Bytes(text);
    buffer.resize(65536, 0);
    format_enable_entry table[] = {{&format_hint_txtsig, 1}, {&format_hint_txt, 1}, {nullptr, 0}};
    format_stat* stats = format_stats_new(table);
    carve_file_record none;
    carve_file_record_reset(&none);
    carve_file_record candidate;
    carve_file_record_reset(&candidate);
    const char* extension = nullptr;
    if (signature_index_lookup(buffer.data(), 65536, 0, current ? current : &none, &candidate))
        extension = candidate.extension ? candidate.extension : "";
    std::free(stats);
    free_signature_index();
    return extension;
}

std::string Lines(const std::string& line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += line;
    return s;
}

TEST(Text, KindOfText) {
    struct Row {
        std::string text;
        const char* extension;
    } rows[] = {
        {"#!/bin/bash\necho hello there\n", "sh"},
        {"#!/usr/bin/perl\nprint 1;\n", "pl"},
        {"#!/usr/bin/env python3\nprint(1)\n", "py"},
        {"rem a batch file\necho x\n", "bat"},
        {"@ECHO OFF\r\ndir\r\n", "bat"},
        {"[Settings]\nname=value for the settings of this program\nother=1\n", "ini"},
        {Lines("a;b;c\n", 12), "csv"},
        {"{\"name\": \"value\", \"list\": [1, 2, 3], \"other\": \"a longer text for the index\"}\n more text here, and a few words after it\n",
         "json"},
        {"From joe@example.com Mon Jan 1 00:00:00 2024\nSubject: hi\n", "mbox"},
        {"From MAILER-DAEMON Mon Jan 1\nSubject: x\n", "mbox"},
        {"1234\nReturn-Path: <a@b>\n", "emlx"},
        {"<?xml version=\"1.0\"?>\n<svg width=\"10\"></svg>\n", "svg"},
        {"<?xml version=\"1.0\"?>\n<note>x</note>\n", "xml"},
        {"{\\rtf1\\ansi hello}\n", "rtf"},
        {"<!DOCTYPE html>\n<html><body>x</body></html>\n", "html"},
        {"BEGIN:VCALENDAR\nDTSTART:20240102T030405\n", "ics"},
        {"Plain prose of a letter, written over a few lines.\nThe second line says more about it.\n"
         "And a third line ends the letter here.\n",
         "txt"},
    };
    for (const Row& row : rows) {
        const char* kind = Kind(row.text);
        ASSERT_NE(kind, nullptr) << row.text;
        EXPECT_STREQ(kind, row.extension) << row.text;
    }
}

TEST(Text, Refusals) {
    EXPECT_EQ(Kind(std::string("123456789") + std::string(1, '\0')), nullptr);   // s below 10
    EXPECT_EQ(Kind(std::string(600, 'a')), nullptr);                             // no LF
    EXPECT_EQ(Kind("From joe example\nSubject: x\n"), nullptr);                  // no '@' before the blank
    const std::string prose = "Plain prose of a letter, written over a few lines.\nThe second line says more.\n"
                              "And a third line ends the letter here, with more words.\n";
    CurrentFile pdf(&format_hint_pdf, "pdf");
    EXPECT_EQ(Kind(prose, &pdf.record), nullptr);
    CurrentFile text(&format_hint_txt, "txt", "f0000010.txt");
    EXPECT_EQ(Kind(prose, &text.record), nullptr);
}

TEST(Text, Conversion) {
    const unsigned char oacute[] = {0xC3, 0xB3};
    unsigned char out[8];
    EXPECT_EQ(utf8_to_cp1252_lower(out, oacute, 2), 2u);
    EXPECT_EQ(out[0], 0xA2);
    const unsigned char euro[] = {0xE2, 0x82, 0xAC};
    EXPECT_EQ(utf8_to_cp1252_lower(out, euro, 3), 3u);
    EXPECT_EQ(out[0], 0x80);
    // Well-formed UTF-8 of printable characters is text, whatever the script;
    // broken, overlong, surrogate and noncharacter forms are not.
    struct Row {
        std::vector<unsigned char> bytes;
        uint32_t length;
    };
    const Row rows[] = {
        {{'a', 'b', 0xE4, 0xB8, 0xAD, 'c'}, 6},
        {{'a', 0xC3, 0xB1, 'o'}, 4},                 // n with tilde, outside the one-byte table
        {{'a', 0x0C, 'b'}, 3},                       // a form feed, the page break of licences
        {{'a', 0xF0, 0x9F, 0x98, 0x80, 'b'}, 6},     // four bytes
        {{'a', 0xE5, 'b', 'c'}, 1},                  // lead without its continuation
        {{'a', 0xF0, 0x80, 0x80, 0x80}, 1},          // overlong
        {{'a', 0xC2, 0x81}, 1},                      // a control of the upper half
        {{'a', 0xEF, 0xBF, 0xBF}, 1},                // noncharacter
        {{'a', 'b', 0xE4, 0xB8}, 4},                 // cut by the end: the rest follows
    };
    for (const Row& row : rows)
        EXPECT_EQ(utf8_text_length(row.bytes.data(), static_cast<uint32_t>(row.bytes.size())), row.length)
            << row.bytes.size() << " " << int(row.bytes[1]);
    const std::vector<std::vector<unsigned char>> broken = {
        {0xE0, 0x80, 0xAF}, {0xED, 0xA0, 0x80}, {0xF4, 0x90, 0x80, 0x80}, {0xC3, 'a'}, {0x80}};
    for (const auto& b : broken) {
        uint32_t value = 0;
        bool cut = true;
        KrUtf8Unit(reinterpret_cast<const char*>(b.data()), b.size(), &value, &cut);
        EXPECT_EQ(value, kKrNotUtf8) << int(b[0]);
        EXPECT_FALSE(cut) << int(b[0]);
    }
    // A lead byte at the end of the input stands for itself; nothing past it is read.
    const unsigned char cut[] = {'a', 0xE2};
    EXPECT_EQ(utf8_to_cp1252_lower(out, cut, 2), 2u);
}

TEST(Text, EndsWhereTheTextStops) {
    std::string text;
    while (text.size() < 700) text += "A line of plain text that goes on.\n";
    text.resize(700);
    std::vector<uint8_t> input = Bytes(text);
    input.resize(4096, 0);
    ReplayOptions exact;
    exact.paranoid = 1;
    format_enable_entry unused[] = {{nullptr, 0}};
    (void)unused;
    ReplayResult r = Replay(&format_hint_txt, input, exact);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.data, Bytes(text));
}

// At the default level a text ends where its text ends: any length of its
// last block, ASCII or UTF-8 beyond Latin-1, a character split across two
// blocks, an HTML page with its last line end.
TEST(Text, EndsExactlyAtTheDefaultLevel) {
    std::string ascii;
    while (ascii.size() < 13000) ascii += "A line of plain text that goes on and on.\n";
    std::string curly;
    while (curly.size() < 11000) curly += "\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x80\x94 a dash, na\xC3\xAFve caf\xC3\xA9.\n";
    std::string chinese;
    while (chinese.size() < 17000) chinese += "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC\xE3\x80\x82\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80\xE8\xA1\x8C\xE3\x80\x82 line\n";
    for (uint32_t bs : {512u, 4096u}) {
        for (const std::string* base : {&ascii, &curly, &chinese}) {
            // Ends 5 bytes into a block, on a block end, and mid-character
            // runs across the boundary.
            for (size_t cut : {size_t(3 * bs + 5), size_t(3 * bs), size_t(2 * bs + 1), base->size()}) {
                std::string text = base->substr(0, cut);
                while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
                if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
                ReplayOptions o;
                o.blocksize = bs;
                ReplayResult r = Replay(&format_hint_txt, Bytes(text), o);
                ASSERT_TRUE(r.accepted) << text.size() << " bs " << bs;
                EXPECT_EQ(r.data_result, 2);
                EXPECT_EQ(r.data.size(), text.size()) << " bs " << bs;
                EXPECT_TRUE(r.data == Bytes(text)) << text.size() << " bs " << bs;
            }
        }
        std::string page = "<!DOCTYPE html>\n<html><body>\n" + ascii.substr(0, 5000) + "</body></html>\r\n";
        ReplayOptions o;
        o.blocksize = bs;
        ReplayResult r = Replay(&format_hint_txt, Bytes(page), o);
        ASSERT_TRUE(r.accepted);
        EXPECT_STREQ(r.extension, "html");
        EXPECT_TRUE(r.data == Bytes(page)) << r.data.size() << " of " << page.size();
    }
}

// Random bytes, even where every byte is high, never pass for text.
TEST(Text, RandomHighBytesAreNoText) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> block(4096);
        for (auto& b : block) b = static_cast<uint8_t>(rng() | (round % 2 ? 0x80 : 0));
        block[20] = '\n';
        EXPECT_FALSE(Replay(&format_hint_txt, block).accepted) << round;
    }
}

TEST(Text, HtmlEndTagAcrossTwoBlocks) {
    std::string page = "<!DOCTYPE html>\n<html><body>\n";
    while (page.size() < 1020) page += "x";
    page += "</html>";   // starts 4 bytes before the 1024 boundary
    std::vector<uint8_t> input = Bytes(page);
    input.resize(4096, 'y');
    ReplayOptions exact;
    exact.paranoid = 1;
    EXPECT_EQ(Replay(&format_hint_txtsig, input, exact).data, Bytes(page));
}

}  // namespace

// ---- Where the footer and emlx end checks cut a text ----

namespace {

using namespace carvereplay;

std::string MoreText(size_t n) {
    std::string s;
    while (s.size() < n) s += "more words of the text that follows here\n";
    s.resize(n);
    return s;
}

ReplayResult Exact(const format_hint* hint, const std::string& text) {
    ReplayOptions exact;
    exact.paranoid = 1;
    std::vector<uint8_t> input = Bytes(text);
    input.resize(input.size() + 2048, 0);
    return Replay(hint, input, exact);
}

TEST(TextEnd, FooterAndOneLineEnd) {
    struct Row {
        const char* what;
        std::string head;    // up to and with the footer
        std::string after;   // the rest of the text
        size_t kept;         // bytes of after that join the file
        const char* extension;
    };
    const std::string svg = "<?xml version=\"1.0\"?>\n<svg width=\"10\">\n<rect/>\n</svg>";
    const std::string ers = "DatasetHeader Begin\n\tVersion = \"6.0\"\nDatasetHeader End";
    const std::string smil = "<smil>\n<body><audio src=\"a.mp3\"/></body>\n</smil>";
    const std::string xml = "<?xml version=\"1.0\"?>\n<note>\n<to>x</to>\n</note>";
    const Row rows[] = {
        {"svg, LF", svg, "\n" + MoreText(5000), 1, "svg"},
        {"svg, CR LF", svg, "\r\n" + MoreText(5000), 2, "svg"},
        {"svg, CR", svg, "\r" + MoreText(5000), 1, "svg"},
        {"svg, no line end", svg, " " + MoreText(5000), 0, "svg"},
        {"ers", ers, "\n" + MoreText(5000), 1, "ers"},
        {"smil", smil, "\r\n" + MoreText(5000), 2, "smil"},
        {"xml", xml, "\n" + MoreText(5000), 1, "xml"},
        // The last '>' of the text ends an xml file, wherever it stands.
        {"xml, a later '>'", xml, "\na > b\n" + MoreText(5000), 4, "xml"},
        // Only the last footer counts.
        {"svg twice", svg + "\n" + svg, "\n" + MoreText(5000), 1, "svg"},
    };
    for (const Row& row : rows) {
        ReplayResult r = Exact(&format_hint_txtsig, row.head + row.after);
        ASSERT_TRUE(r.accepted) << row.what;
        EXPECT_STREQ(r.extension, row.extension) << row.what;
        EXPECT_EQ(std::string(r.data.begin(), r.data.end()), row.head + row.after.substr(0, row.kept)) << row.what;
    }
    // No footer at all: the file is dropped.
    ReplayResult none = Exact(&format_hint_txtsig, "<smil>\n<body></body>\n" + MoreText(3000));
    ASSERT_TRUE(none.accepted);
    EXPECT_EQ(none.file_size, 0u);
    EXPECT_EQ(none.name, "");
}

// A footer at the very end of the carved output keeps its line end.
TEST(TextEnd, LineEndAfterAFooterAtTheEndOfTheText) {
    const std::string svg = "<?xml version=\"1.0\"?>\n<svg width=\"10\">\n<rect/>\n</svg>\n";
    ReplayResult r = Exact(&format_hint_txtsig, svg);
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), svg);
}

TEST(TextEnd, Emlx) {
    const std::string message = "Return-Path: <joe@example.com>\nSubject: hello\n\nA short mail body.\n";
    const std::string plist = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict/>\n</plist>\n";
    const std::string count = std::to_string(message.size()) + "\n";
    struct Row {
        const char* what;
        std::string text;
        std::string kept;   // "" = dropped
    };
    const Row rows[] = {
        {"message and its property list", count + message + plist, count + message + plist},
        {"property list far after the message", count + message + std::string(2100, ' ') + plist, ""},
        {"a second list past the limit is not taken",
         count + message + plist + std::string(2100, ' ') + plist, count + message + plist},
        {"no property list", count + message + MoreText(600), ""},
        {"count beyond the data", "99999\n" + message + plist, ""},
    };
    for (const Row& row : rows) {
        ReplayResult r = Exact(&format_hint_txt, row.text);
        ASSERT_TRUE(r.accepted) << row.what;
        EXPECT_STREQ(r.extension, "emlx") << row.what;
        EXPECT_EQ(std::string(r.data.begin(), r.data.end()), row.kept) << row.what;
    }
}

// ---- RAR: the end block ends the archive unless the headers are encrypted ----

std::vector<uint8_t> Rar4(uint16_t archive_flags, bool end_block, size_t stored = 200) {
    std::vector<uint8_t> b = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    // Archive header: CRC, type 0x73, flags, size 13, 6 reserved bytes.
    const uint8_t archive[13] = {0x00, 0x00, 0x73, static_cast<uint8_t>(archive_flags & 0xFF),
                                 static_cast<uint8_t>(archive_flags >> 8), 13, 0, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), archive, archive + 13);
    // A stored file "a.txt".
    std::vector<uint8_t> file(32, 0);
    file[2] = 0x74;
    krtest::PutLE(file, 3, 0x8000, 2);
    krtest::PutLE(file, 5, 32 + 5, 2);
    krtest::PutLE(file, 7, stored, 4);
    krtest::PutLE(file, 11, stored, 4);
    file[24] = 29;
    file[25] = 0x30;
    krtest::PutLE(file, 26, 5, 2);
    b.insert(b.end(), file.begin(), file.end());
    b.insert(b.end(), {'a', '.', 't', 'x', 't'});
    for (size_t i = 0; i < stored; ++i) b.push_back(static_cast<uint8_t>('a' + i % 26));
    if (end_block) b.insert(b.end(), {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00});
    return b;
}

TEST(RarEnd, EndBlockAndEncryptedHeaders) {
    struct Row {
        const char* what;
        std::vector<uint8_t> archive;
        size_t trailing;   // bytes of junk after the archive
        bool cut;          // the file ends with the archive
        bool dropped;
    };
    const Row rows[] = {
        {"end block", Rar4(0x0000, true), 3000, true, false},
        {"solid, locked", Rar4(0x0014, true), 3000, true, false},
        {"no end block", Rar4(0x0000, false), 3000, false, true},
        {"headers encrypted: no end check", Rar4(0x0080, true), 3000, false, false},
        {"shorter than 70 bytes", Rar4(0x0000, true, 0), 3000, false, true},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> input = row.archive;
        input.resize(row.archive.size() + row.trailing, 0x5A);
        ReplayOptions exact;
        exact.paranoid = 1;
        ReplayResult r = Replay(&format_hint_rar, input, exact);
        ASSERT_TRUE(r.accepted) << row.what;
        if (row.dropped) {
            EXPECT_EQ(r.file_size, 0u) << row.what;
        } else if (row.cut) {
            EXPECT_EQ(r.data, row.archive) << row.what;
            EXPECT_EQ(r.name, "f0000001.rar") << row.what;
        } else {
            ASSERT_GT(r.data.size(), input.size()) << row.what;
            EXPECT_TRUE(std::equal(input.begin(), input.end(), r.data.begin())) << row.what;
        }
    }
    // The format of version 5 has another signature.
    std::vector<uint8_t> v5 = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    v5.resize(512, 0);
    EXPECT_FALSE(HeaderAccepts(&format_hint_rar, v5));
}

}  // namespace
