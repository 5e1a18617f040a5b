// Vorbis residue decoding: classifications read in the first pass, one classbook codeword per
// group of partitions and vector, then up to eight passes of partition vectors added in place,
// type 0 spread over the partition in steps and types 1 and 2 one vector after another. A bad
// codeword or the end of the packet ends the residue with what was added so far.
// Entry point in media/vorbis/decode.h; covered by media/vorbis/test/decode_test.cpp.
#include <algorithm>

#include "media/vorbis/decode.h"

namespace vorbis {

namespace {

// One partition of psize values at v, from book; false on a bad codeword.
bool decode_partition(const Vorbis_Codebook& book, Vorbis_Bits& b, float* v, int64_t psize,
                      bool interleaved) {
    const int64_t dim = book.dimensions;
    if (interleaved) {
        for (int64_t k = 0; k < psize;) {
            int64_t entry = codebook_decode(book, b);
            if (entry < 0) return false;
            const float* vec = book.vq_values + entry * dim;
            for (int64_t i = 0; i < dim && k < psize; ++i) v[k++] += vec[i];
        }
        return true;
    }
    const int64_t step = psize / dim;
    for (int64_t j = 0; j < step; ++j) {
        int64_t entry = codebook_decode(book, b);
        if (entry < 0) return false;
        const float* vec = book.vq_values + entry * dim;
        for (int64_t i = 0; i < dim; ++i) v[j + i * step] += vec[i];
    }
    return true;
}

} // namespace

void decode_residue(Vorbis_Decoder& d, const Vorbis_Residue& r, Vorbis_Bits& b,
                    const Residue_Vector* vectors, int64_t count, int64_t size,
                    const bool* do_not_decode) {
    const int64_t begin = std::min(r.begin, size), end = std::min(r.end, size);
    if (end <= begin) return;
    const int64_t psize = r.partition_size;
    const int64_t partitions = (end - begin) / psize;
    const Vorbis_Setup& s = d.setup;
    const Vorbis_Codebook& classbook = s.codebooks[r.classbook];
    const int64_t per_word = classbook.dimensions;
    uint8_t* classes = d.class_scratch; // partitions per vector
    const bool interleaved = r.residue_type != 0;
    for (int pass = 0; pass < 8; ++pass) {
        if (pass > 0 && !r.stage_used[pass]) continue;
        for (int64_t p = 0; p < partitions;) {
            if (pass == 0)
                for (int64_t j = 0; j < count; ++j) {
                    if (do_not_decode[j]) continue;
                    int64_t word = codebook_decode(classbook, b);
                    if (word < 0) return;
                    for (int64_t i = per_word - 1; i >= 0; --i) {
                        if (p + i < partitions)
                            classes[j * partitions + p + i] = uint8_t(word % r.classifications);
                        word /= r.classifications;
                    }
                }
            for (int64_t i = 0; i < per_word && p < partitions; ++i, ++p)
                for (int64_t j = 0; j < count; ++j) {
                    if (do_not_decode[j]) continue;
                    int book = r.books[classes[j * partitions + p]][pass];
                    if (book < 0) continue;
                    float* v = vectors[j].data + begin + p * psize;
                    if (!decode_partition(s.codebooks[book], b, v, psize, interleaved)) return;
                }
            if (b.left < 0) return;
        }
    }
}

} // namespace vorbis
