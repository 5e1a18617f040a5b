// Fuzz target: any bytes as a raw crash record (the text after its magic line) made into a
// report: fields, frames and the log's tail read, the report built and scrubbed, written as
// text and as JSON, and the JSON read back by the reader the offer and the sending use.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_read.h"
#include "crash/build.h"
#include "crash/offer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace crashreport;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Raw_Record raw = raw_parse(text);
    Identity id{"kim", "Kim Doe", "box.example", "box"};
    Report r = build_report(raw, id);
    (void)report_text(r);
    std::string json = report_json(r);
    if (json.size() > 12000) __builtin_trap();
    Report back;
    if (!report_parse(json, &back) || back.signature != r.signature) __builtin_trap();
    // The same bytes straight to the JSON reader.
    base::Json v;
    (void)base::json_read(text, &v);
    return 0;
}
