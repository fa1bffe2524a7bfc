// The one way into libntfs-3g for the project's NTFS code. The library's
// headers expect its own config.h; we give them the few HAVE_* switches they
// test and the system headers they rely on, then drop the min/max macros that
// support.h defines, which would otherwise break std::min/std::max.
#pragma once

#ifndef HAVE_STDINT_H
#define HAVE_STDINT_H 1
#endif
#ifndef HAVE_SYS_TYPES_H
#define HAVE_SYS_TYPES_H 1
#endif
#ifndef HAVE_STDIO_H
#define HAVE_STDIO_H 1
#endif
#ifndef HAVE_STDARG_H
#define HAVE_STDARG_H 1
#endif
#ifndef HAVE_ERRNO_H
#define HAVE_ERRNO_H 1
#endif
#ifndef HAVE_STDDEF_H
#define HAVE_STDDEF_H 1
#endif
#ifndef HAVE_SYS_PARAM_H
#define HAVE_SYS_PARAM_H 1
#endif
#ifndef HAVE_SYS_STAT_H
#define HAVE_SYS_STAT_H 1
#endif
#ifndef HAVE_TIME_H
#define HAVE_TIME_H 1
#endif

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#if !defined(HAVE_CLOCK_GETTIME) && defined(CLOCK_REALTIME)
#define HAVE_CLOCK_GETTIME 1
#endif

// ntfstime.h declares its own struct timespec unless it sees st_mtime or this
// marker; strict ISO C modes hide st_mtime although <time.h> defined the struct.
#if !defined(st_mtime) && !defined(__timespec_defined) && defined(_STRUCT_TIMESPEC)
#define __timespec_defined 1
#endif

// compress.h and mst.h stay out on purpose: the NTFS code keeps its own
// copies of their routines in a namespace, and with the library's declarations
// in sight argument-dependent lookup would make those calls ambiguous.
#ifdef __cplusplus
extern "C" {
#endif

#include <ntfs-3g/types.h>
#include <ntfs-3g/endians.h>
#include <ntfs-3g/support.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/param.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/device_io.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/volume.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/runlist.h>
#include <ntfs-3g/mft.h>
#include <ntfs-3g/index.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/bootsect.h>
#include <ntfs-3g/unistr.h>

#ifdef __cplusplus
}
#endif

#ifdef min
#undef min
#endif
#ifdef max
#undef max
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Sends the library's own log to its null handler, so its messages reach none
// of our log files. Idempotent; NTFSUcsToMbs calls it on first use.
void kr_ntfs_quiet_log(void);

#ifdef __cplusplus
}
#endif
