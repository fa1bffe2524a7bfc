// Names of the MBR partition type bytes, for display. Searched in order, first
// match wins; the table ends with a row without a name.
#include "libkrcore/disk_part/mbr.h"

#include <cstddef>

namespace {

// One table row: a type byte and its display name.
struct i386_type_row {
    uint32_t type;
    const char* name;
};

// The names are for display only, and several type bytes may share one name. If a type byte
// appeared twice, the later row could never be found.
const i386_type_row kTypeNames[] = {
    {0x00, "No partition"},
    {0x01, "FAT12"},
    {0x02, "XENIX root"},
    {0x03, "XENIX /usr"},
    {0x04, "FAT16 <32M"},
    {0x05, "extended"},
    {0x06, "FAT16 >32M"},
    {0x07, "HPFS - NTFS"},
    {0x09, "AIX data"},
    {0x0A, "OS/2 Boot Manager"},
    {0x0B, "FAT32"},
    {0x0C, "FAT32 LBA"},
    {0x0E, "FAT16 LBA"},
    {0x0F, "extended LBA"},
    {0x10, "OPUS"},
    {0x11, "hid. FAT12"},
    {0x12, "Compaq Diagnostics"},
    {0x14, "hid. FAT16 <32M"},
    {0x16, "hid. FAT16 >32M"},
    {0x17, "hid. HPFS/NTFS"},
    {0x18, "AST swap"},
    {0x19, "Willowtech Photon"},
    {0x1B, "hid. FAT32"},
    {0x1C, "hid. FAT32 LBA"},
    {0x1E, "hid. FAT16 LBA"},
    {0x20, "Willowsoft OFS1"},
    {0x24, "NEC MS-DOS 3.x"},
    {0x27, "Windows RE(store)"},
    {0x38, "Theos"},
    {0x3C, "PMagic recovery"},
    {0x40, "VENIX 80286"},
    {0x41, "PPC PReP Boot"},
    {0x42, "W2K Dynamic/SFS"},
    {0x50, "OnTrack DM RO"},
    {0x51, "OnTrack DM RW-NOVEL"},
    {0x52, "CP/M-Microport V/386"},
    {0x53, "OnTrack DM WO ???"},
    {0x54, "OnTrack DM DDO"},
    {0x55, "EZ-Drive"},
    {0x56, "GoldenBow VFeature"},
    {0x61, "SpeedStor"},
    {0x63, "Unixware, HURD, SCO"},
    {0x64, "NetWare 286"},
    {0x65, "NetWare 3.11+"},
    {0x67, "Novell"},
    {0x68, "Novell"},
    {0x69, "Novell"},
    {0x70, "DiskSecure MB"},
    {0x75, "PC/IX"},
    {0x80, "Minix v1.1-1.4a"},
    {0x81, "Minix / old Linux"},
    {0x82, "Linux Swap"},
    {0x83, "Linux"},
    {0x85, "Linux extended"},
    {0x86, "NT FAT16 V/S set"},
    {0x87, "HPFS FT mirror-V/S set"},
    {0x8E, "Linux LVM"},
    {0x93, "Amoeba"},
    {0x94, "Amoeba bad block"},
    {0xA0, "NoteBIOS save2disk"},
    {0xA5, "FreeBSD"},
    {0xA6, "OpenBSD"},
    {0xA8, "Darwin UFS"},
    {0xA9, "NetBSD"},
    {0xAB, "Darwin boot"},
    {0xAF, "HFS"},
    {0xB7, "BSDI"},
    {0xB8, "BSDI swap"},
    {0xBC, "Acronis"},
    {0xBE, "Solaris boot"},
    {0xBF, "Solaris"},
    {0xC1, "secured FAT12"},
    {0xC4, "secured FAT16"},
    {0xC6, "sec. Huge-bad FAT16"},
    {0xC7, "Syrinx Boot-bad NTFS"},
    {0xD8, "CP/M-86"},
    {0xDB, "CP/M"},
    {0xDE, "Dell Utility"},
    {0xE1, "SpeedStor FAT12 ext"},
    {0xE3, "DOS RO"},
    {0xE4, "SpeedStor FAT16 ext"},
    {0xEB, "BeFS"},
    {0xEE, "EFI GPT"},
    {0xEF, "EFI (FAT-12/16/32)"},
    {0xF0, "Linux/PA-RISC boot"},
    {0xF1, "Storage Dimensions"},
    {0xF2, "DOS secondary"},
    {0xF4, "SpeedStor"},
    {0xFB, "VMFS"},
    {0xFD, "Linux RAID"},
    {0xFE, "LANstep"},
    {0xFF, "Xenix bad block"},
    {0, nullptr},
};

}  // namespace

// A linear search up to the row without a name. Returns null for a byte not in the table and for
// any value above 0xFF; log_entry_i386 then prints the raw byte.
extern "C" const char* i386_type_name_of(uint32_t type) {
    // The end row is found by its null name, so its type of 0 never matches. A lookup of 0x00
    // finds "No partition" first.
    for (const i386_type_row* row = kTypeNames; row->name != nullptr; row++)
        if (row->type == type) return row->name;
    return nullptr;
}
