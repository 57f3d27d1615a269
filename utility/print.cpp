// Printing the library's messages and the listing. See kit.h.
#include "kit.h"

#include "image.h"

// Writes each text by its length rather than as a format string, so a "%" in a message prints as
// it stands. The newline is added here, and an outcome without messages prints nothing.
void show(const vol::Outcome& out, std::FILE* fp) {
    for (const vol::Message& m : out.messages) {
        std::fwrite(m.text.data(), 1, m.text.size(), fp);
        std::fputc('\n', fp);
    }
}

// The listing of -d, and with -v its totals and the D88 header.
void print_listing(const vol::Volume& v, const KitOptions& o) {
    std::printf("Displaying the CP/M directory in filesystem %s.\n", v.name.c_str());
    // User area 0 is valid, so o.user alone cannot show that -u was absent; -1 lies outside the 0
    // to 31 that -u accepts.
    const int user = o.u ? o.user : -1;
    for (const vol::FileInfo& f : vol::list(v, user)) {
        std::printf("%-12s Usr %3d Ext %2d Flgs %c%c%c Recs %4ld Size %ld.\n", f.name.c_str(),
                    f.user, f.extents, f.read_only ? 'R' : '-', f.system ? 'S' : '-',
                    f.archive ? 'A' : '-', f.records, f.size_kb);
        // Reached with -x 3 or higher, which work_on_image copies into v.debug. Block numbers
        // print in hexadecimal: block 26 shows as 1a.
        if (v.debug >= 3) {
            std::printf("%-12s ", "Blocks");
            for (const int b : f.blocks)
                std::printf("%02x ", static_cast<unsigned>(b));
            std::printf(".\n");
        }
    }
    if (!o.v)
        return;
    // Takes the same user value as the listing above.
    const vol::Totals t = vol::totals(v, user);
    std::printf("%d %s, %ld KB used, %ld KB free, %d of %d directory entries free.\n", t.files,
                t.files == 1 ? "file" : "files", t.used_kb, t.free_kb, t.free_entries, NEXTENTS);
    if (v.format == IMG_D88)
        std::printf("D88 image, disk name \"%s\", write protection %s.\n", v.disk_name.c_str(),
                    v.write_protected ? "on" : "off");
    show(vol::size_check(v), stdout);
}

