// Text formats: which check names a text, what refuses it, and where the text ends.
#include <gtest/gtest.h>

#include <cstring>

#include "carve_replay.h"
#include "libkrcore/carve/carve_formats.h"
#include "libkrcore/carve/format_text.h"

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
    const unsigned char cjk[] = {'a', 'b', 0xE4, 0xB8, 0xAD, 'c'};
    EXPECT_EQ(utf8_text_length(cjk, sizeof cjk), 2u);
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
