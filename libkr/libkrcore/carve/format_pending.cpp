// Formats whose checkers are still to come: each registers no signature, so
// its row can be switched on without matching anything. A checker file that
// defines the format's register_ operation replaces its line here.
#include "libkrcore/carve/carve_formats.h"

void register_asf(format_stat*) {}
void register_bmp(format_stat*) {}
void register_crw(format_stat*) {}
void register_exs(format_stat*) {}
void register_flv(format_stat*) {}
void register_gif(format_stat*) {}
void register_ico(format_stat*) {}
void register_jpg(format_stat*) {}
void register_mkv(format_stat*) {}
void register_mpg(format_stat*) {}
void register_pcx(format_stat*) {}
void register_png(format_stat*) {}
void register_psd(format_stat*) {}
void register_raw(format_stat*) {}
void register_riff(format_stat*) {}
void register_rm(format_stat*) {}
void register_swf(format_stat*) {}
void register_tif(format_stat*) {}
void register_x3f(format_stat*) {}
