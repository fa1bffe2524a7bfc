// Formats whose checkers are still to come: each registers no signature, so
// its row can be switched on without matching anything. A checker file that
// defines the format's register_ operation replaces its line here.
#include "libkrcore/carve/carve_formats.h"

void register_txtsig(format_stat*) {}
void register_txt(format_stat*) {}
void register_dwg(format_stat*) {}
void register_chm(format_stat*) {}
void register_doc(format_stat*) {}
void register_exe(format_stat*) {}
void register_mov(format_stat*) {}
void register_mp3(format_stat*) {}
void register_pdf(format_stat*) {}
void register_ps(format_stat*) {}
void register_rar(format_stat*) {}
void register_tar(format_stat*) {}
void register_zip(format_stat*) {}
