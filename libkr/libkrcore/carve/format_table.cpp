// The format table: 36 rows in a fixed order, every row off at start. The
// file-system recovery switches rows on and off around a deep scan.
#include <cstring>

#include "libkrcore/carve/carve_formats.h"

namespace {
// 2^41 - 1 bytes: the default largest carved file.
const uint64_t kMax = 2199023255551ULL;
}  // namespace

// Row fields in order: extension, description, two size bounds, two flags and the register
// function. kMax fills the upper bound unless a format caps it lower.
const format_hint format_hint_txtsig = {"tx?", "Text files with header: rtf,xml,xhtml,mbox/imm,pm,ram,reg,sh,slk,stp,jad,url", 0, kMax, 1, 1, register_txt_prefixed};
const format_hint format_hint_txt = {"txt", "Other text files: txt,html,asp,bat,C,jsp,perl,php,py/emlx... scripts", 0, kMax, 1, 1, register_txt};
// An upper bound of 20971520 bytes (20 MiB) instead of kMax.
const format_hint format_hint_dwg = {"dwg", "AutoCAD", 0, 20971520, 1, 1, register_dwg};
const format_hint format_hint_asf = {"asf", "ASF, WMA, WMV: Advanced Streaming Format used for Audio/Video", 0, kMax, 1, 1, register_asf};
const format_hint format_hint_bmp = {"bmp", "BMP bitmap image", 0, kMax, 1, 1, register_bmp};
const format_hint format_hint_chm = {"chm", "MS Windows HtmlHelp Data", 0, kMax, 1, 1, register_chm};
const format_hint format_hint_crw = {"crw", "Canon Raw picture", 0, kMax, 1, 1, register_crw};
// The only row with an upper bound of 1 and its first flag set to 0.
const format_hint format_hint_fatdir = {"fatdir", "FAT subdirectory", 0, 1, 0, 1, register_fatdir};
const format_hint format_hint_doc = {"doc", "Microsoft Office Document (doc/xls/ppt/vsd/...), 3ds Max, MetaStock, Wilcom ES", 0, kMax, 1, 1, register_doc};
const format_hint format_hint_exe = {"exe", "MS Windows executable", 0, kMax, 1, 1, register_exe};
const format_hint format_hint_exs = {"exs", "Apple Logic", 0, 1048576, 1, 1, register_exs};
const format_hint format_hint_fat = {"fat", "FAT", 0, kMax, 1, 1, register_fat};
const format_hint format_hint_flv = {"flv", "Macromedia", 0, 209715200, 1, 1, register_flv};
const format_hint format_hint_gif = {"gif", "Graphic Interchange Format", 0, kMax, 1, 1, register_gif};
const format_hint format_hint_ico = {"ico", "Windows Icon", 0, kMax, 1, 1, register_ico};
const format_hint format_hint_jpg = {"jpg", "JPG picture", 0, 52428800, 1, 1, register_jpg};
const format_hint format_hint_mft = {"mft", "mft on ntfs partition", 0, kMax, 1, 1, register_mft};
const format_hint format_hint_mkv = {"mkv", "Matroska(mkv/rmvb)", 0, kMax, 1, 1, register_mkv};
const format_hint format_hint_mov = {"mov", "mov/mod/mp4/3gp/3g2/jp2", 0, kMax, 1, 1, register_mov};
const format_hint format_hint_mp3 = {"mp3", "MP3 audio", 0, kMax, 1, 1, register_mp3};
const format_hint format_hint_mpg = {"mpg", "Moving Picture Experts Group video", 0, kMax, 1, 1, register_mpg};
const format_hint format_hint_pcx = {"pcx", "PCX bitmap image", 0, kMax, 1, 1, register_pcx};
const format_hint format_hint_pdf = {"pdf", "Portable Document Format, Adobe Illustrator", 0, kMax, 1, 1, register_pdf};
const format_hint format_hint_png = {"png", "Portable/JPEG/Multiple-Image Network Graphics", 0, kMax, 1, 1, register_png};
const format_hint format_hint_ps = {"ps", "PostScript or Encapsulated PostScript document", 0, kMax, 1, 1, register_ps};
const format_hint format_hint_psd = {"psd", "Adobe Photoshop Image", 0, kMax, 1, 1, register_psd};
const format_hint format_hint_rar = {"rar", "Rar archive", 0, kMax, 1, 1, register_rar};
const format_hint format_hint_raw = {"raw", "Contax picture RAW", 0, kMax, 1, 1, register_raw};
const format_hint format_hint_riff = {"riff", "RIFF audio/video: wav, cdr, avi", 0, kMax, 1, 1, register_riff};
const format_hint format_hint_rm = {"rm", "Real Audio", 0, kMax, 1, 1, register_rm};
const format_hint format_hint_swf = {"swf", "Macromedia Flash (Compiled)", 0, kMax, 1, 1, register_swf};
// The only row with a nonzero first size field.
const format_hint format_hint_tar = {"tar", "tar archive", 512, kMax, 1, 1, register_tar};
const format_hint format_hint_tif = {"tif", "Tag Image File Format and some raw file formats (pef/nef/dcr/sr2/cr2)", 0, kMax, 1, 1, register_tif};
const format_hint format_hint_x3f = {"x3f", "Sigma/Foveon X3 raw picture", 0, kMax, 1, 1, register_x3f};
const format_hint format_hint_zip = {"zip", "zip archive including OpenOffice and MSOffice 2007", 0, kMax, 1, 1, register_zip};
const format_hint format_hint_fatseg = {"fatseg", "FAT directory seg", 0, kMax, 1, 1, register_fatseg};

// The null hint row ends the table, and every loop here stops at it. format_stats_new reads the
// enable flags only when it runs, so changes take effect at its next call.
format_enable_entry format_enable_table[] = {
    {&format_hint_txtsig, 0},
    {&format_hint_txt, 0},
    {&format_hint_dwg, 0},
    {&format_hint_asf, 0},
    {&format_hint_bmp, 0},
    {&format_hint_chm, 0},
    {&format_hint_crw, 0},
    {&format_hint_fatdir, 0},
    {&format_hint_doc, 0},
    {&format_hint_exe, 0},
    {&format_hint_exs, 0},
    {&format_hint_fat, 0},
    {&format_hint_flv, 0},
    {&format_hint_gif, 0},
    {&format_hint_ico, 0},
    {&format_hint_jpg, 0},
    {&format_hint_mft, 0},
    {&format_hint_mkv, 0},
    {&format_hint_mov, 0},
    {&format_hint_mp3, 0},
    {&format_hint_mpg, 0},
    {&format_hint_pcx, 0},
    {&format_hint_pdf, 0},
    {&format_hint_png, 0},
    {&format_hint_ps, 0},
    {&format_hint_psd, 0},
    {&format_hint_rar, 0},
    {&format_hint_raw, 0},
    {&format_hint_riff, 0},
    {&format_hint_rm, 0},
    {&format_hint_swf, 0},
    {&format_hint_tar, 0},
    {&format_hint_tif, 0},
    {&format_hint_x3f, 0},
    {&format_hint_zip, 0},
    {&format_hint_fatseg, 0},
    {nullptr, 0},
};

// Sets every row up to the terminator; DisableAllCarveFormats below clears them the same way.
void EnableAllCarveFormats() {
    for (format_enable_entry* row = format_enable_table; row->hint; ++row) row->enable = 1;
}

void DisableAllCarveFormats() {
    for (format_enable_entry* row = format_enable_table; row->hint; ++row) row->enable = 0;
}

namespace {
// A linear search for an exact match of the extension string; returns null when no row matches.
format_enable_entry* find_row(const std::string& extension) {
    for (format_enable_entry* row = format_enable_table; row->hint; ++row)
        if (extension == row->hint->extension) return row;
    return nullptr;
}
}  // namespace

// Returns 0 for an unknown extension and leaves the table unchanged; returns 1 otherwise.
int SetCarveFormatEnabled(const std::string& extension, bool enable) {
    format_enable_entry* row = find_row(extension);
    if (!row) return 0;
    row->enable = enable ? 1 : 0;
    return 1;
}

// An unknown extension counts as disabled.
int IsCarveFormatEnabled(const std::string& extension) {
    const format_enable_entry* row = find_row(extension);
    return row && row->enable ? 1 : 0;
}

int CountEnabledCarveFormats() {
    int n = 0;
    // Only rows whose flag is exactly 1 are counted.
    for (const format_enable_entry* row = format_enable_table; row->hint; ++row)
        if (row->enable == 1) ++n;
    return n;
}

// Switches on every row except the three file-system rows mft, fat and fatseg.
void EnableCarveFormatsExceptFs() {
    EnableAllCarveFormats();
    SetCarveFormatEnabled("mft", false);
    SetCarveFormatEnabled("fat", false);
    SetCarveFormatEnabled("fatseg", false);
}

// The same exact-match search over any terminated table passed in, returning the hint itself or
// null when none matches.
const format_hint* find_format_hint(const format_enable_entry* table, const std::string& extension) {
    for (const format_enable_entry* row = table; row->hint; ++row)
        if (extension == row->hint->extension) return row->hint;
    return nullptr;
}
