// Texts of decoding errors and their one check point.
#include "base/decode_error.h"

namespace base {

const char* decode_error_text(Decode_Error e) {
    switch (e) {
    case Decode_Error::Bad_Data: return "the data is corrupt";
    case Decode_Error::Truncated: return "the data ends too soon";
    case Decode_Error::Too_Large: return "it is too large";
    case Decode_Error::No_Memory: return "there is not enough memory";
    case Decode_Error::Unsupported: return "it uses a feature that is not supported";
    }
    return "unknown error";
}

Err<Decode_Error> decode_fail(Decode_Error e) { return Err<Decode_Error>{e}; }

} // namespace base
