// Names of the GPT partition type GUIDs, for display. The GUIDs are written in
// their usual text form and turned into on-disk byte order (first three groups
// little-endian) at compile time, so no row is transcribed by hand.
#include <array>
#include <cstring>

#include "libkrcore/disk_part/gpt.h"

namespace {

using guid_bytes = std::array<unsigned char, 16>;

// Digits and A-F map directly; every other character goes through the lower-case branch.
constexpr unsigned hex_value(char c) {
    return c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                                           : unsigned(c - 'a' + 10);
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" to the 16 bytes as stored in a GPT.
constexpr guid_bytes guid_from_text(const char* t) {
    unsigned char text_order[16] = {};
    int n = 0;
    // Dashes are skipped, and every other pair of characters makes one byte, with the i++ inside
    // the loop consuming the second digit; n stops the loop after 16 bytes.
    for (int i = 0; t[i] != '\0' && n < 16; i++) {
        if (t[i] == '-') continue;
        text_order[n++] = static_cast<unsigned char>(hex_value(t[i]) << 4 | hex_value(t[i + 1]));
        i++;
    }
    guid_bytes g{};
    // The first three groups are stored little-endian and the last two as written. For
    // EBD0A0A2-B9E5-4433-87C0-..., the stored bytes run A2 A0 D0 EB, E5 B9, 33 44, then 87 C0 and
    // onward unchanged.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; i++) g[i] = text_order[order[i]];
    return g;
}

// One display row: the GUID in on-disk order and a static string, so a returned name pointer stays
// valid for the whole program.
struct gpt_type_row {
    guid_bytes guid;
    const char* name;
};

// Every GUID is converted at compile time. gpt_type_name_of scans the rows in order and returns
// the first match, so a repeated GUID further down would never be shown.
constexpr gpt_type_row kTypeNames[] = {
    {guid_from_text("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), "EFI System"},
    {guid_from_text("024DEE41-33E7-11D3-9D69-0008C781F39F"), "MBR"},
    {guid_from_text("516E7CB4-6ECF-11D6-8FF8-00022D09712B"), "FreeBSD"},
    {guid_from_text("516E7CB5-6ECF-11D6-8FF8-00022D09712B"), "FreeBSD Swap"},
    {guid_from_text("516E7CB6-6ECF-11D6-8FF8-00022D09712B"), "FreeBSD UFS"},
    {guid_from_text("516E7CB8-6ECF-11D6-8FF8-00022D09712B"), "FreeBSD Vinum"},
    {guid_from_text("516E7CBA-6ECF-11D6-8FF8-00022D09712B"), "FreeBSD ZFS"},
    {guid_from_text("E3C9E316-0B5C-4DB8-817D-F92DF00215AE"), "MS Reserved"},
    {guid_from_text("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), "MS Data"},
    {guid_from_text("5808C8AA-7E8F-42E0-85D2-E1E90434CFB3"), "MS LDM MetaData"},
    {guid_from_text("AF9B60A0-1431-4F62-BC68-3311714A69AD"), "MS LDM Data"},
    {guid_from_text("A19D880F-05FC-4D3B-A006-743F0F84911E"), "Linux Raid"},
    {guid_from_text("0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"), "Linux Swap"},
    {guid_from_text("E6D6D379-F507-44C2-A23C-238F2A3DF928"), "Linux LVM"},
    {guid_from_text("8DA63339-0007-60C0-C436-083AC8230908"), "Linux Reserved"},
    {guid_from_text("75894C1E-3AEB-11D3-B7C1-7B03A0000000"), "HPUX Data"},
    {guid_from_text("E2A1E728-32E3-11D6-A682-7B03A0000000"), "HPUX Service"},
    {guid_from_text("48465300-0000-11AA-AA11-00306543ECAC"), "Mac HFS"},
    {guid_from_text("55465300-0000-11AA-AA11-00306543ECAC"), "Mac UFS"},
    {guid_from_text("52414944-0000-11AA-AA11-00306543ECAC"), "Mac Raid"},
    {guid_from_text("52414944-5F4F-11AA-AA11-00306543ECAC"), "Mac Raid (Offline)"},
    {guid_from_text("426F6F74-0000-11AA-AA11-00306543ECAC"), "Mac Boot"},
    {guid_from_text("4C616265-6C00-11AA-AA11-00306543ECAC"), "Mac Label"},
    {guid_from_text("5265636F-7665-11AA-AA11-00306543ECAC"), "Mac TV Recovery"},
    {guid_from_text("6A82CB45-1DD2-11B2-99A6-080020736631"), "Solaris /boot"},
    {guid_from_text("6A85CF4D-1DD2-11B2-99A6-080020736631"), "Solaris /"},
    {guid_from_text("6A87C46F-1DD2-11B2-99A6-080020736631"), "Solaris Swap"},
    {guid_from_text("6A8B642B-1DD2-11B2-99A6-080020736631"), "Solaris Backup"},
    {guid_from_text("6A898CC3-1DD2-11B2-99A6-080020736631"), "Solaris /usr"},
    {guid_from_text("6A8EF2E9-1DD2-11B2-99A6-080020736631"), "Solaris /var"},
    {guid_from_text("6A90BA39-1DD2-11B2-99A6-080020736631"), "Solaris /home"},
    {guid_from_text("6A9283A5-1DD2-11B2-99A6-080020736631"), "Solaris EFI Alt."},
    {guid_from_text("6A945A3B-1DD2-11B2-99A6-080020736631"), "Solaris Reserved1"},
    {guid_from_text("6A9630D1-1DD2-11B2-99A6-080020736631"), "Solaris Reserved2"},
    {guid_from_text("6A980767-1DD2-11B2-99A6-080020736631"), "Solaris Reserved3"},
    {guid_from_text("6A96237F-1DD2-11B2-99A6-080020736631"), "Solaris Reserved4"},
    {guid_from_text("6A8D2AC7-1DD2-11B2-99A6-080020736631"), "Solaris Reserved5"},
};

// These are the two GUIDs gpt_type_is_probed compares against; they repeat the MS Data and MS
// Reserved rows of the table.
constexpr guid_bytes kBasicData = guid_from_text("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
constexpr guid_bytes kReserved = guid_from_text("E3C9E316-0B5C-4DB8-817D-F92DF00215AE");
// Checks the byte swap at compile time against the text above: a wrong order table fails the build
// instead of quietly breaking every lookup.
static_assert(kBasicData[0] == 0xA2 && kBasicData[3] == 0xEB && kBasicData[5] == 0xB9 && kBasicData[8] == 0x87,
              "GUID byte order");

}  // namespace

// type_guid must point at 16 readable bytes. An all-zero or unlisted GUID returns null, which the
// caller must handle before showing a name.
extern "C" const char* gpt_type_name_of(const unsigned char* type_guid) {
    for (const gpt_type_row& row : kTypeNames)
        if (std::memcmp(row.guid.data(), type_guid, 16) == 0) return row.name;
    return nullptr;
}

// An exact 16-byte match against either GUID gives 1, otherwise 0; the name table is not
// consulted.
extern "C" int gpt_type_is_probed(const unsigned char* type_guid) {
    return std::memcmp(type_guid, kBasicData.data(), 16) == 0 || std::memcmp(type_guid, kReserved.data(), 16) == 0;
}
