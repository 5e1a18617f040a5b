// Fuzz target: one font file through the face scan's reader (collection header, table
// directory, name, OS/2 and head reads). Seeds in kivopdf/pdf/test/fuzz/face_scan_fuzz/.
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "kivopdf/pdf/font_embed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int fd = memfd_create("face", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    std::vector<pdf::Scanned_Face> faces;
    pdf::face_scan_fd(fd, "fuzz", faces);
    for (const pdf::Scanned_Face& f : faces)
        pdf::find_face_scan(faces, f.names.empty() ? "" : f.names[0]);
    return 0;
}
