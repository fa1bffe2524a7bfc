// The registration operations of the 36 carvable formats, one per row of
// format_enable_table. Each lives in its format's own checker file.
#pragma once

#include "libkrcore/carve/carve_contract.h"

// Declares one registration operation per carvable format, each taking a format_stat to fill, and
// one constant format_hint descriptor per format. Only declarations appear here: every operation
// and descriptor is defined once, elsewhere, and any one left undefined fails at link time rather
// than at compile time. Because the descriptors are extern const objects, every file that includes
// this header refers to the same single object for a format and never gets its own copy.
void register_txt_prefixed(format_stat* stat);
void register_txt(format_stat* stat);
void register_dwg(format_stat* stat);
void register_asf(format_stat* stat);
void register_bmp(format_stat* stat);
void register_chm(format_stat* stat);
void register_crw(format_stat* stat);
void register_fatdir(format_stat* stat);
void register_doc(format_stat* stat);
void register_exe(format_stat* stat);
void register_exs(format_stat* stat);
void register_fat(format_stat* stat);
void register_flv(format_stat* stat);
void register_gif(format_stat* stat);
void register_ico(format_stat* stat);
void register_jpg(format_stat* stat);
void register_mft(format_stat* stat);
void register_mkv(format_stat* stat);
void register_mov(format_stat* stat);
void register_mp3(format_stat* stat);
void register_mpg(format_stat* stat);
void register_pcx(format_stat* stat);
void register_pdf(format_stat* stat);
void register_png(format_stat* stat);
void register_ps(format_stat* stat);
void register_psd(format_stat* stat);
void register_rar(format_stat* stat);
void register_raw(format_stat* stat);
void register_riff(format_stat* stat);
void register_rm(format_stat* stat);
void register_swf(format_stat* stat);
void register_tar(format_stat* stat);
void register_tif(format_stat* stat);
void register_x3f(format_stat* stat);
void register_zip(format_stat* stat);
// register_fatseg is the last operation, and format_hint_fatseg is the last descriptor below it.
void register_fatseg(format_stat* stat);

// The descriptors of the rows, for checkers that compare a record's format.
extern const format_hint format_hint_txtsig;
// Each descriptor's name pairs with a registration operation above, but the first row's two names
// differ: register_txt_prefixed and format_hint_txtsig.
extern const format_hint format_hint_txt;
extern const format_hint format_hint_dwg;
extern const format_hint format_hint_asf;
extern const format_hint format_hint_bmp;
extern const format_hint format_hint_chm;
extern const format_hint format_hint_crw;
extern const format_hint format_hint_fatdir;
extern const format_hint format_hint_doc;
extern const format_hint format_hint_exe;
extern const format_hint format_hint_exs;
extern const format_hint format_hint_fat;
extern const format_hint format_hint_flv;
extern const format_hint format_hint_gif;
extern const format_hint format_hint_ico;
extern const format_hint format_hint_jpg;
extern const format_hint format_hint_mft;
extern const format_hint format_hint_mkv;
extern const format_hint format_hint_mov;
extern const format_hint format_hint_mp3;
extern const format_hint format_hint_mpg;
extern const format_hint format_hint_pcx;
extern const format_hint format_hint_pdf;
extern const format_hint format_hint_png;
extern const format_hint format_hint_ps;
extern const format_hint format_hint_psd;
extern const format_hint format_hint_rar;
extern const format_hint format_hint_raw;
extern const format_hint format_hint_riff;
extern const format_hint format_hint_rm;
extern const format_hint format_hint_swf;
extern const format_hint format_hint_tar;
extern const format_hint format_hint_tif;
extern const format_hint format_hint_x3f;
extern const format_hint format_hint_zip;
extern const format_hint format_hint_fatseg;
